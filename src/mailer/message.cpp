/*
 * Builds a mail in memory as a list of headers and a list of body parts, then joins them into one
 * CRLF text. The constructor fills in the fixed headers and the boundary; the setters then add to
 * the lists or replace by name, ignoring case. Addresses are also kept in parsed form beside their
 * header text, so they can be read back without decoding it. The calls may come in any order, but
 * serialise fails until a body or an alternative has been set.
 */
#include "mailer/message.hpp"

#include <unistd.h>

#include <cstdio>
#include <random>

#include "core/text.hpp"
#include "mailer/encoding.hpp"

namespace verdanel::mailer {

namespace {

// Each draw supplies up to four bytes, lowest first, and the inner loop stops at the requested
// count: 15 bytes take four draws, the last giving three.
std::string randomHex(std::size_t bytes) {
  std::random_device rd;
  std::string raw;
  while (raw.size() < bytes) {
    unsigned int v = rd();
    for (int k = 0; k < 4 && raw.size() < bytes; ++k) raw += static_cast<char>((v >> (8 * k)) & 0xff);
  }
  return hexEncode(raw);
}

// The host part of the Message-ID: the local host name when it is a plain
// domain name, otherwise "localhost".
std::string messageIDHost() {
  // The zero fill and the length of one less keep the name terminated even when gethostname cuts
  // it short.
  char buf[256] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0 || buf[0] == '\0') return "localhost";
  for (const char* p = buf; *p != '\0'; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return "localhost";
  }
  return buf;
}

// The limit of 78 covers the name, the colon, the blank and the value, so "Subject" leaves 69
// characters. Line breaks fail the range test too, so such a value is never written raw.
bool fitsRaw(const std::string& name, std::string_view value) {
  if (name.size() + 2 + value.size() > 78) return false;
  // "=?" could be read back as the start of an encoded word.
  if (value.find("=?") != std::string_view::npos) return false;
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7e) return false;
  }
  return true;
}

bool sameName(std::string_view a, std::string_view b) { return asciiLower(a) == asciiLower(b); }

}  // namespace

std::string rfc5322Date(std::time_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&t, &tm);
  // Whole minutes east of UTC. The sign is taken before the value is made positive, so the
  // divisions work on a magnitude: -12600 seconds give -210, then "-", 03 and 30.
  long offset = tm.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 60,
                offset % 60);
  return buf;
}

Message::Message() : Message(std::time(nullptr)) {}

Message::Message(std::time_t date) {
  // Quoted-printable output never holds "=_", so a boundary starting with
  // it cannot occur inside a part.
  boundary_ = "=_" + randomHex(15);
  put("MIME-Version", "1.0");
  put("Date", rfc5322Date(date));
  put("Message-ID", "<" + randomHex(16) + "@" + messageIDHost() + ">");
}

// A replaced header keeps its place and the spelling of its first setting. The value goes out
// unchanged, so callers must encode it beforehand.
void Message::put(const std::string& name, std::string value) {
  for (Header& h : headers_) {
    if (sameName(h.name, name)) {
      h.value = std::move(value);
      return;
    }
  }
  headers_.push_back(Header{name, std::move(value)});
}

Result<Address> parseAddressHeader(const std::string& name, std::string_view address) {
  auto parsed = parseAddress(address);
  if (!parsed) return Error::wrap("invalid " + name + " address " + quote(address), parsed.error());
  return parsed;
}

Error Message::setAddressHeader(const std::string& name, std::string_view address) {
  auto parsed = parseAddressHeader(name, address);
  if (!parsed) return parsed.error();
  // Nothing is stored until the address has parsed, so a failure leaves an earlier setting intact.
  // The second argument is the width that the name and ": " take up on the line.
  put(name, formatAddress(*parsed, name.size() + 2));
  for (auto& [n, a] : addresses_) {
    if (sameName(n, name)) {
      a = *parsed;
      return {};
    }
  }
  addresses_.emplace_back(name, *parsed);
  return {};
}

void Message::setHeader(const std::string& name, std::string_view value) {
  if (fitsRaw(name, value)) {
    put(name, std::string(value));
  } else {
    put(name, encodeWords(value, name.size() + 2));
  }
}

void Message::setBody(const std::string& contentType, std::string body) {
  if (parts_.empty()) {
    parts_.push_back(Part{contentType, std::move(body)});
  } else {
    parts_.front() = Part{contentType, std::move(body)};
  }
}

void Message::addAlternative(const std::string& contentType, std::string body) {
  // The empty part holds the first place, so a later setBody fills it and the alternative still
  // comes after the main body.
  if (parts_.empty()) parts_.push_back(Part{"text/plain", ""});
  parts_.push_back(Part{contentType, std::move(body)});
}

// The pointer leads into the message's own list; setting an address header under a new name may
// move that list and invalidate it.
const Address* Message::address(const std::string& name) const {
  for (const auto& [n, a] : addresses_) {
    if (sameName(n, name)) return &a;
  }
  return nullptr;
}

Result<std::string> Message::serialise() const {
  if (parts_.empty()) return Error::make("message has no body");
  std::string out;
  for (const Header& h : headers_) {
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  auto partHeaders = [](const Part& p) {
    return "Content-Type: " + p.contentType + "; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n";
  };
  if (parts_.size() == 1) {
    out += partHeaders(parts_.front());
    out += "\r\n";
    out += quotedPrintable(parts_.front().body);
    // The line end is added only when missing, so a body that already ends in CRLF gains no empty
    // line.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
  }
  // The blank after the line break continues the header on a second line. The quotes are required
  // because the boundary contains "=".
  out += "Content-Type: multipart/alternative;\r\n boundary=\"" + boundary_ + "\"\r\n";
  out += "\r\n";
  for (const Part& p : parts_) {
    out += "--" + boundary_ + "\r\n";
    out += partHeaders(p);
    out += "\r\n";
    out += quotedPrintable(p.body);
    // The line break before the next delimiter belongs to the delimiter.
    out += "\r\n";
  }
  out += "--" + boundary_ + "--\r\n";
  return out;
}

}  // namespace verdanel::mailer
