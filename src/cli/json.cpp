/*
 * Turns a Value tree into indented JSON text. The free encode() starts the tree at depth 0 and
 * ends the text with a line feed; Value::encode calls itself for nested values and appends to the
 * same string throughout. writeJSON hands the finished text to the writer in one call, so no
 * output starts before the whole tree is encoded.
 */
#include "cli/json.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace verdanel::cli::json {

namespace {

void indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void appendDouble(std::string& out, double d) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The shortest text that reads back as the same number.
  char buf[32];
  // Seventeen significant digits are enough for any double, so the loop ends with an exact text.
  // For 2.5, one digit reads back as 2 and two digits match; 100 already matches at one digit and
  // is written as 1e+02.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  out += buf;
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  out += '"';
  // Runs that need no escape are copied at once.
  std::size_t run = 0;
  // Bytes from run up to i are still uncopied. Each escape must flush them first and then move run
  // past the input it replaces.
  auto flush = [&](std::size_t upTo) {
    if (upTo > run) out.append(s.data() + run, upTo - run);
  };
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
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
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      run = ++i;
      continue;
    }
    // Validate one UTF-8 sequence.
    std::size_t need = 0;
    uint32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) need = 1, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) need = 2, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) need = 3, cp = c & 0x07, min = 0x10000;
    bool valid = need > 0;
    for (std::size_t k = 1; valid && k <= need; ++k) {
      if (i + k >= s.size()) { valid = false; break; }
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) { valid = false; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Well-formed continuation bytes are not enough. E0 80 80 decodes to 0, below its minimum of
    // 0x800, ED A0 80 is the surrogate D800, and F4 90 80 80 lies above 10FFFF.
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (valid && cp != 0x2028 && cp != 0x2029) {
      i += need + 1;
      continue;
    }
    flush(i);
    if (!valid) {
      out += "\\ufffd";
      // Only one byte is skipped, so the next is examined afresh: a text ending in E2 82 gives two
      // replacement characters.
      run = ++i;
      continue;
    }
    out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    i += need + 1;
    run = i;
  }
  flush(s.size());
  out += '"';
}

void Value::encode(std::string& out, int depth) const {
  // The case numbers follow the order of the variant's alternatives. If that order changed,
  // std::get would throw.
  switch (v_.index()) {
    case 0: out += "null"; break;
    case 1: out += std::get<bool>(v_) ? "true" : "false"; break;
    case 2: out += std::to_string(std::get<int64_t>(v_)); break;
    case 3: appendDouble(out, std::get<double>(v_)); break;
    case 4: appendString(out, std::get<std::string>(v_)); break;
    case 5: {
      const auto& a = std::get<Array>(v_);
      if (a.empty()) { out += "[]"; break; }
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        indent(out, depth + 1);
        a[i].encode(out, depth + 1);
      }
      indent(out, depth);
      out += ']';
      break;
    }
    case 6: {
      const auto& o = std::get<Object>(v_);
      if (o.empty()) { out += "{}"; break; }
      out += '{';
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i) out += ',';
        indent(out, depth + 1);
        appendString(out, o[i].first);
        out += ": ";
        o[i].second.encode(out, depth + 1);
      }
      indent(out, depth);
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
