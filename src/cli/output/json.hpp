// JSON output: two-space indentation, "<", ">" and "&" written as they are,
// record fields in declared order, map keys sorted, empty lists and objects
// on one line, and one line break at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/output/io.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace verdanel::cli::json {

class Value;
using Array = std::vector<Value>;
// Members in the order they are written. A record adds its fields in
// declared order; a map is built sorted with fromMap.
using Object = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}          // NOLINT
  Value(bool b) : v_(b) {}                        // NOLINT
  Value(int64_t i) : v_(i) {}                     // NOLINT
  Value(int i) : v_(int64_t{i}) {}                // NOLINT
  Value(double d) : v_(d) {}                      // NOLINT
  Value(std::string s) : v_(std::move(s)) {}      // NOLINT
  Value(const char* s) : v_(std::string(s)) {}    // NOLINT
  Value(const Timestamp& t) : v_(t.rfc3339()) {}  // NOLINT
  Value(Array a) : v_(std::move(a)) {}            // NOLINT
  Value(Object o) : v_(std::move(o)) {}           // NOLINT

  static Value fromMap(const std::map<std::string, Value>& m) {
    Object o(m.begin(), m.end());
    return Value(std::move(o));
  }

  // Appends the encoded value at the given indentation depth.
  void encode(std::string& out, int depth) const;

 private:
  std::variant<std::nullptr_t, bool, int64_t, double, std::string, Array, Object> v_;
};

// Appends s as a JSON string: \" \\ \n \r \t; the other control
// characters (DEL and the C1 controls included), the bidirectional controls
// and the invisible format characters that text output escapes as \u
// escapes (\u001b, \u202e, \u200b; beyond U+FFFF as a surrogate pair);
// each invalid UTF-8 byte as \ufffd; everything else raw.
void appendString(std::string& out, std::string_view s);
// The same written at p, which has room for stringBound(s.size()) bytes;
// returns the end of what it wrote.
constexpr std::size_t stringBound(std::size_t bytes) { return 6 * bytes + 2; }
char* putString(char* p, std::string_view s);

// A line break and the indentation of depth (two blanks a level).
inline void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// The same written at p (room for 1 + 2 * depth bytes, and at least 9);
// returns the end.
inline char* putNewline(char* p, int depth) {
  *p++ = '\n';
  const auto blanks = static_cast<std::size_t>(depth) * 2;
  if (blanks <= 8) {
    std::memcpy(p, "        ", 8);  // what is written past the blanks is written over
  } else {
    std::memset(p, ' ', blanks);
  }
  return p + blanks;
}

// Text written at p as it is; returns its end.
inline char* put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// The encoded value followed by one line break.
std::string encode(const Value& v);

}  // namespace verdanel::cli::json

namespace verdanel::cli {

// Writes the value as JSON followed by a line break.
Error writeJSON(Writer& w, const json::Value& v);

}  // namespace verdanel::cli
