#include "cli/output/json.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/text.hpp"

namespace verdanel::cli::json {

namespace {

void appendDouble(std::string& out, double d) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  out += doubleText(d);
}

// Whether none of eight bytes needs an escape or a look at its encoding:
// none below 0x20, no DEL, none from 0x80, no quote and no backslash.
bool plainASCII(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto zeroByte = [&](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\')) |
          zeroByte(w ^ (kOnes * 0x7F))) == 0;
}

void appendHex4(std::string& out, unsigned v) {
  static const char* kHex = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 15];
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  // Runs that need no escape are copied at once.
  std::size_t run = 0;
  auto flush = [&](std::size_t upTo) {
    if (upTo > run) out.append(s.data() + run, upTo - run);
  };
  for (std::size_t i = 0; i < s.size();) {
    if (uint64_t w; i + 8 <= s.size() && (std::memcpy(&w, s.data() + i, 8), plainASCII(w))) {
      i += 8;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendHex4(out, c);
      }
      run = ++i;
      continue;
    }
    // The characters that text output escapes are escaped here too: a
    // terminal that shows the JSON is not driven by it, and every parser
    // reads the same value back.
    const Utf8Char d = decodeUtf8(s, i);
    if (d.cp >= 0 && !escapedEverywhere(d.cp)) {
      i += d.len;
      continue;
    }
    flush(i);
    if (d.cp < 0) {
      out += "\\ufffd";
      run = ++i;
      continue;
    }
    if (d.cp < 0x10000) {
      appendHex4(out, static_cast<unsigned>(d.cp));
    } else {
      const auto v = static_cast<unsigned>(d.cp - 0x10000);
      appendHex4(out, 0xD800 + (v >> 10));
      appendHex4(out, 0xDC00 + (v & 0x3FF));
    }
    i += d.len;
    run = i;
  }
  flush(s.size());
  out += '"';
}

void Value::encode(std::string& out, int depth) const {
  switch (v_.index()) {
    case 0: out += "null"; break;
    case 1: out += std::get<bool>(v_) ? "true" : "false"; break;
    case 2: out += std::to_string(std::get<int64_t>(v_)); break;
    case 3: appendDouble(out, std::get<double>(v_)); break;
    case 4: appendString(out, std::get<std::string>(v_)); break;
    case 5: {
      const auto& a = std::get<Array>(v_);
      if (a.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        newline(out, depth + 1);
        a[i].encode(out, depth + 1);
      }
      newline(out, depth);
      out += ']';
      break;
    }
    case 6: {
      const auto& o = std::get<Object>(v_);
      if (o.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i) out += ',';
        newline(out, depth + 1);
        appendString(out, o[i].first);
        out += ": ";
        o[i].second.encode(out, depth + 1);
      }
      newline(out, depth);
      out += '}';
      break;
    }
  }
}

std::string encode(const Value& v) {
  std::string out;
  v.encode(out, 0);
  out += '\n';
  return out;
}

}  // namespace verdanel::cli::json

namespace verdanel::cli {

Error writeJSON(Writer& w, const json::Value& v) { return w.write(json::encode(v)); }

}  // namespace verdanel::cli
