// The JSON writer. appendString on arbitrary bytes gives one valid JSON
// string that decodes to the input with each byte outside a well-formed
// UTF-8 sequence replaced by U+FFFD; encode of a value tree cut from the
// input gives valid JSON in the tool's layout (two-space indentation, ": "
// after keys, empty containers on one line, one line break at the end) that
// reads back as the same tree.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/output/json.hpp"
#include "support.hpp"

using fuzzsupport::show;
namespace json = verdanel::cli::json;

namespace {

// A strict reader for the writer's output. Any deviation from JSON or from
// the layout fails the property.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::size_t pos() const { return i_; }
  bool atEnd() const { return i_ == s_.size(); }

  void expect(std::string_view what) {
    FUZZ_CHECK(s_.substr(i_, what.size()) == what, "expected %s at %zu in %s", show(what).c_str(), i_,
               show(s_).c_str());
    i_ += what.size();
  }

  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }

  void newlineAndIndent(int depth) {
    expect("\n");
    expect(std::string(static_cast<std::size_t>(depth) * 2, ' '));
    FUZZ_CHECK(!peek(' '), "indentation deeper than %d at %zu", depth, i_);
  }

  // One JSON string; returns its decoded bytes.
  std::string string() {
    expect("\"");
    std::string out;
    for (;;) {
      FUZZ_CHECK(i_ < s_.size(), "unterminated string in %s", show(s_).c_str());
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      FUZZ_CHECK(c >= 0x20, "raw control byte 0x%02x in a string", c);
      if (c == '\\') {
        FUZZ_CHECK(i_ + 1 < s_.size(), "cut-off escape");
        const char e = s_[i_ + 1];
        i_ += 2;
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            unsigned cp = hex4();
            FUZZ_CHECK(cp < 0xDC00 || cp > 0xDFFF, "lone low surrogate \\u%04x", cp);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              expect("\\u");
              unsigned lo = hex4();
              FUZZ_CHECK(lo >= 0xDC00 && lo <= 0xDFFF, "high surrogate without its low half");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            fuzzsupport::appendUTF8(out, cp);
            break;
          }
          default: FUZZ_CHECK(false, "invalid escape \\%c", e);
        }
        continue;
      }
      const std::size_t n = fuzzsupport::wellFormedLength(s_, i_);
      FUZZ_CHECK(n > 0, "raw bytes that are not UTF-8 at %zu in %s", i_, show(s_).c_str());
      out.append(s_.substr(i_, n));
      i_ += n;
    }
  }

  // A number as JSON spells it; returns its text.
  std::string number() {
    const std::size_t start = i_;
    if (peek('-')) ++i_;
    FUZZ_CHECK(i_ < s_.size() && isDigit(s_[i_]), "number without digits at %zu", start);
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (peek('.')) {
      ++i_;
      FUZZ_CHECK(i_ < s_.size() && isDigit(s_[i_]), "fraction without digits at %zu", start);
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (peek('e') || peek('E')) {
      ++i_;
      if (peek('+') || peek('-')) ++i_;
      FUZZ_CHECK(i_ < s_.size() && isDigit(s_[i_]), "exponent without digits at %zu", start);
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    return std::string(s_.substr(start, i_ - start));
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  unsigned hex4() {
    FUZZ_CHECK(i_ + 4 <= s_.size(), "cut-off \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      unsigned d = 0;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else FUZZ_CHECK(false, "bad hex digit in \\u escape");
      v = v * 16 + d;
    }
    return v;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The tree the target builds next to the writer's value, with the strings
// as they must read back.
struct Node {
  enum class Kind { kNull, kBool, kInt, kDouble, kString, kArray, kObject } kind = Kind::kNull;
  bool b = false;
  int64_t i = 0;
  double d = 0;
  std::string s;
  std::vector<Node> items;        // of an array, or the member values of an object
  std::vector<std::string> keys;  // of an object
};

std::pair<Node, json::Value> build(FuzzedDataProvider& fdp, int depth) {
  Node n;
  const int kind = fdp.ConsumeIntegralInRange(0, depth >= 6 ? 4 : 6);
  switch (kind) {
    case 0: return {n, json::Value(nullptr)};
    case 1:
      n.kind = Node::Kind::kBool;
      n.b = fdp.ConsumeBool();
      return {n, json::Value(n.b)};
    case 2:
      n.kind = Node::Kind::kInt;
      n.i = fdp.ConsumeIntegral<int64_t>();
      return {n, json::Value(n.i)};
    case 3: {
      // Only finite numbers: JSON has no spelling for the others.
      n.kind = Node::Kind::kDouble;
      n.d = fdp.ConsumeFloatingPoint<double>();
      if (!std::isfinite(n.d)) n.d = 0.5;
      return {n, json::Value(n.d)};
    }
    case 4: {
      n.kind = Node::Kind::kString;
      std::string raw = fdp.ConsumeRandomLengthString(64);
      n.s = fuzzsupport::replaceInvalid(raw);
      return {n, json::Value(std::move(raw))};
    }
    case 5: {
      n.kind = Node::Kind::kArray;
      json::Array a;
      const int count = fdp.ConsumeIntegralInRange(0, 6);
      for (int k = 0; k < count; ++k) {
        auto [child, value] = build(fdp, depth + 1);
        n.items.push_back(std::move(child));
        a.push_back(std::move(value));
      }
      return {n, json::Value(std::move(a))};
    }
    default: {
      n.kind = Node::Kind::kObject;
      const int count = fdp.ConsumeIntegralInRange(0, 6);
      if (fdp.ConsumeBool()) {
        // A map: written with its keys in ascending order, each once.
        std::map<std::string, json::Value> m;
        std::map<std::string, Node> expected;
        for (int k = 0; k < count; ++k) {
          std::string key = fdp.ConsumeRandomLengthString(16);
          auto [child, value] = build(fdp, depth + 1);
          m.insert_or_assign(key, std::move(value));
          expected.insert_or_assign(key, std::move(child));
        }
        for (auto& [key, child] : expected) {
          n.keys.push_back(fuzzsupport::replaceInvalid(key));
          n.items.push_back(child);
        }
        return {n, json::Value::fromMap(m)};
      }
      // A record: its fields in the order given, repeated keys included.
      json::Object o;
      for (int k = 0; k < count; ++k) {
        std::string key = fdp.ConsumeRandomLengthString(16);
        auto [child, value] = build(fdp, depth + 1);
        n.keys.push_back(fuzzsupport::replaceInvalid(key));
        n.items.push_back(std::move(child));
        o.emplace_back(std::move(key), std::move(value));
      }
      return {n, json::Value(std::move(o))};
    }
  }
}

// Reads one value at the given depth and compares it with the expected node.
void readValue(Reader& r, const Node& want, int depth) {
  switch (want.kind) {
    case Node::Kind::kNull: r.expect("null"); return;
    case Node::Kind::kBool: r.expect(want.b ? "true" : "false"); return;
    case Node::Kind::kInt: {
      const std::string text = r.number();
      int64_t got = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), got);
      FUZZ_CHECK(ec == std::errc() && ptr == text.data() + text.size() && got == want.i, "integer %s for %lld",
                 text.c_str(), static_cast<long long>(want.i));
      return;
    }
    case Node::Kind::kDouble: {
      const std::string text = r.number();
      const double got = std::strtod(text.c_str(), nullptr);
      FUZZ_CHECK(got == want.d, "number %s reads back as %.17g, not %.17g", text.c_str(), got, want.d);
      return;
    }
    case Node::Kind::kString: {
      const std::string got = r.string();
      FUZZ_CHECK(got == want.s, "string %s, want %s", show(got).c_str(), show(want.s).c_str());
      return;
    }
    case Node::Kind::kArray: {
      r.expect("[");
      for (std::size_t k = 0; k < want.items.size(); ++k) {
        if (k > 0) r.expect(",");
        r.newlineAndIndent(depth + 1);
        readValue(r, want.items[k], depth + 1);
      }
      if (!want.items.empty()) r.newlineAndIndent(depth);
      r.expect("]");
      return;
    }
    case Node::Kind::kObject: {
      r.expect("{");
      for (std::size_t k = 0; k < want.keys.size(); ++k) {
        if (k > 0) r.expect(",");
        r.newlineAndIndent(depth + 1);
        const std::string key = r.string();
        FUZZ_CHECK(key == want.keys[k], "key %s, want %s", show(key).c_str(), show(want.keys[k]).c_str());
        r.expect(": ");
        readValue(r, want.items[k], depth + 1);
      }
      if (!want.keys.empty()) r.newlineAndIndent(depth);
      r.expect("}");
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // appendString appends to what is there and writes one string token.
  std::string out = "[";
  json::appendString(out, input);
  FUZZ_CHECK(out[0] == '[', "appendString replaced the existing text");
  Reader r(std::string_view(out).substr(1));
  const std::string decoded = r.string();
  FUZZ_CHECK(r.atEnd(), "appendString wrote more than one string: %s", show(out).c_str());
  FUZZ_CHECK(decoded == fuzzsupport::replaceInvalid(input), "round trip of %s gave %s", show(input).c_str(),
             show(decoded).c_str());
  // Line and paragraph separators break JavaScript string literals: never
  // raw. The HTML characters stay as they are.
  FUZZ_CHECK(out.find("\xE2\x80\xA8") == std::string::npos && out.find("\xE2\x80\xA9") == std::string::npos,
             "raw U+2028 or U+2029 in %s", show(out).c_str());
  for (char c : {'<', '>', '&'}) {
    FUZZ_CHECK((input.find(c) == std::string_view::npos) == (out.find(c) == std::string::npos),
               "%c escaped or invented", c);
  }

  FuzzedDataProvider fdp(data, size);
  auto [tree, value] = build(fdp, 0);
  const std::string text = json::encode(value);
  FUZZ_CHECK(!text.empty() && text.back() == '\n', "no line break at the end");
  Reader doc(text);
  readValue(doc, tree, 0);
  doc.expect("\n");
  FUZZ_CHECK(doc.atEnd(), "text after the value: %s", show(text).c_str());

  verdanel::cli::StringWriter w;
  FUZZ_CHECK(!verdanel::cli::writeJSON(w, value) && w.text == text, "writeJSON differs from encode");
  return 0;
}
