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

char* putHex4(char* p, unsigned v) {
  static const char* kHex = "0123456789abcdef";
  *p++ = '\\';
  *p++ = 'u';
  for (int shift = 12; shift >= 0; shift -= 4) *p++ = kHex[(v >> shift) & 15];
  return p;
}

}  // namespace

char* putString(char* p, std::string_view s) {
  *p++ = '"';
  const char* in = s.data();
  const char* const end = in + s.size();
  for (;;) {
    // Plain ASCII eight bytes at a time: copied before they are looked at,
    // and kept when none needs care (the room allows it: six bytes for
    // each byte of s).
    while (end - in >= 8) {
      uint64_t w;
      std::memcpy(&w, in, 8);
      std::memcpy(p, &w, 8);
      if (!plainASCII(w)) break;
      in += 8;
      p += 8;
    }
    if (in == end) break;
    if (end - in < 8) {
      // The last few bytes: plain if the last eight of s are (those
      // before them were looked at already), or the few there are.
      uint64_t w = 0x2020202020202020ULL;
      const std::size_t n = s.size() >= 8 ? 8 : s.size();
      std::memcpy(&w, end - n, n);
      if (plainASCII(w)) {
        std::memcpy(p, in, static_cast<std::size_t>(end - in));
        p += end - in;
        break;
      }
    }
    auto c = static_cast<unsigned char>(*in);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      *p++ = static_cast<char>(c);
      ++in;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': p = put(p, "\\\""); break;
        case '\\': p = put(p, "\\\\"); break;
        case '\n': p = put(p, "\\n"); break;
        case '\r': p = put(p, "\\r"); break;
        case '\t': p = put(p, "\\t"); break;
        default: p = putHex4(p, c);
      }
      ++in;
      continue;
    }
    // The characters that text output escapes are escaped here too: a
    // terminal that shows the JSON is not driven by it, and every parser
    // reads the same value back.
    const std::size_t at = static_cast<std::size_t>(in - s.data());
    const Utf8Char d = decodeUtf8(s, at);
    if (d.cp < 0) {
      p = put(p, "\\ufffd");
      ++in;
      continue;
    }
    if (!escapedEverywhere(d.cp)) {
      std::memcpy(p, in, d.len);
    } else if (d.cp < 0x10000) {
      p = putHex4(p, static_cast<unsigned>(d.cp));
      in += d.len;
      continue;
    } else {
      const auto v = static_cast<unsigned>(d.cp - 0x10000);
      p = putHex4(p, 0xD800 + (v >> 10));
      p = putHex4(p, 0xDC00 + (v & 0x3FF));
      in += d.len;
      continue;
    }
    p += d.len;
    in += d.len;
  }
  *p++ = '"';
  return p;
}

void appendString(std::string& out, std::string_view s) {
  // Plain text is appended as it is; the rest is written in room made for
  // the most it can take.
  std::size_t i = 0;
  for (uint64_t w; i + 8 <= s.size(); i += 8) {
    std::memcpy(&w, s.data() + i, 8);
    if (!plainASCII(w)) break;
  }
  if (i + 8 > s.size()) {
    uint64_t w = 0x2020202020202020ULL;
    if (!s.empty()) std::memcpy(&w, s.data() + (s.size() >= 8 ? s.size() - 8 : 0), s.size() >= 8 ? 8 : s.size());
    if (plainASCII(w)) {
      out += '"';
      out.append(s);
      out += '"';
      return;
    }
  }
  const std::size_t at = out.size();
  out.resize(at + stringBound(s.size()));
  char* end = putString(out.data() + at, s);
  out.resize(static_cast<std::size_t>(end - out.data()));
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
