/*
 * Reads and writes mail addresses in header form. parseAddress screens the text for control
 * characters and hands it to a fresh Reader, whose methods share one cursor, pos_, and one failure
 * text, err_. A method that skips white space returns nothing, so its callers must look at err_
 * before they trust the cursor. formatAddress goes the other way and picks the simplest form that
 * can carry the display name.
 */
#include "mailer/address.hpp"

#include <optional>

#include "mailer/encoding.hpp"

namespace verdanel::mailer {

namespace {

bool isAtextASCII(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~': return true;
    default: return false;
  }
}

// A recursive-descent reader over the address text. Each method consumes
// what it recognises and leaves pos_ after it; on a failure it sets err_.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  Result<Address> address() {
    // A bare address on its own is tried first; otherwise a name-addr.
    std::size_t start = pos_;
    auto bare = addrSpec();
    if (bare && atEnd()) return Address{"", *bare};
    // Without a "<" the text can only have been meant as a bare address, so the first attempt's
    // reason is the one to report. If that attempt succeeded, the end check failed, either on an
    // unclosed comment (err_ is set) or on leftover text (err_ is empty).
    if (s_.find('<') == std::string_view::npos) {
      return failWith(bare ? (err_.empty() ? "unexpected text after the address" : err_) : err_);
    }
    pos_ = start;
    // The failed first attempt left its reason in err_, and the checks below would take it for a
    // new failure.
    err_.clear();
    std::string name = phrase(true);
    if (!err_.empty()) return fail();
    if (!take('<')) return failWith("expected \"<\"");
    auto angled = addrSpec();
    if (!angled) return fail();
    if (!take('>')) return failWith("expected \">\"");
    skipCFWS();
    if (!err_.empty()) return fail();
    if (pos_ != s_.size()) return failWith("unexpected text after the address");
    return Address{name, *angled};
  }

 private:
  // Not a pure test: it consumes trailing blanks and comments, and an unclosed comment sets err_
  // and makes the answer false.
  bool atEnd() {
    skipCFWS();
    return err_.empty() && pos_ == s_.size();
  }

  Result<Address> fail() { return Error::make(err_); }
  Result<Address> failWith(const std::string& why) {
    err_ = why;
    return fail();
  }

  bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }

  // Folding white space: blanks and tabs (line breaks never reach here).
  void skipFWS() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }

  // White space and (possibly nested) comments.
  void skipCFWS() {
    // Blanks and comments may alternate, so the loop ends only when no "(" follows the blanks. In
    // "(a(b)c)" depth runs 1, 2, 1, 0, and the inner ")" does not end the comment.
    for (;;) {
      skipFWS();
      if (!peek('(')) return;
      int depth = 0;
      while (pos_ < s_.size()) {
        char c = s_[pos_++];
        if (c == '\\') {
          // A backslash as the last character leaves depth above zero, so it is reported as an
          // unclosed comment.
          if (pos_ >= s_.size()) break;
          ++pos_;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')') {
          if (--depth == 0) break;
        }
      }
      if (depth != 0) {
        err_ = "unclosed comment";
        return;
      }
    }
  }

  bool atext(bool allowUTF8) const {
    if (pos_ >= s_.size()) return false;
    auto c = static_cast<unsigned char>(s_[pos_]);
    // With allowUTF8 each byte from 0x80 up is accepted by itself; whether the bytes form valid
    // UTF-8 is not checked.
    return isAtextASCII(c) || (allowUTF8 && c >= 0x80);
  }

  std::string atom(bool allowUTF8) {
    std::size_t start = pos_;
    while (atext(allowUTF8)) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  // dot-atom-text: atoms joined by single dots.
  std::optional<std::string> dotAtom() {
    // There are two kinds of empty result, and addrSpec tells them apart. With no atom at the
    // cursor err_ stays as it was, so the caller supplies the reason; for "a..b" or "a." err_ is
    // set here.
    std::string out = atom(false);
    if (out.empty()) return std::nullopt;
    while (peek('.')) {
      ++pos_;
      std::string next = atom(false);
      if (next.empty()) {
        err_ = "empty label in dotted atom";
        return std::nullopt;
      }
      out += '.';
      out += next;
    }
    return out;
  }

  // The content of a quoted string (after the opening quote), unescaped.
  std::optional<std::string> quotedString(bool allowUTF8) {
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) {
        err_ = "unclosed quoted string";
        return std::nullopt;
      }
      auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return out;
      if (c == '\\') {
        // Nothing follows the backslash, so the next round reports the string as unclosed.
        if (pos_ >= s_.size()) continue;
        c = static_cast<unsigned char>(s_[pos_++]);
      }
      if (c >= 0x80 && !allowUTF8) {
        err_ = "non-ASCII character in address";
        return std::nullopt;
      }
      out += static_cast<char>(c);
    }
  }

  // Sets err_ when it returns true, so that callers can simply return.
  bool nonASCIIAhead() {
    if (pos_ >= s_.size() || static_cast<unsigned char>(s_[pos_]) < 0x80) return false;
    err_ = "non-ASCII character in address";
    return true;
  }

  // Yields the address with comments and white space removed, or nothing with err_ set. The cursor
  // stops right after the domain and any comments, so the caller decides what may follow.
  std::optional<std::string> addrSpec() {
    skipCFWS();
    std::string local;
    bool quoted = false;
    if (take('"')) {
      auto q = quotedString(false);
      if (!q) return std::nullopt;
      local = *q;
      quoted = true;
    } else {
      auto a = dotAtom();
      if (!a) {
        if (err_.empty() && !nonASCIIAhead()) err_ = "missing local part";
        return std::nullopt;
      }
      local = *a;
    }
    // An atom ends silently at a non-ASCII byte. Without this test the complaint would be a
    // missing "@" instead of the real cause.
    if (nonASCIIAhead()) return std::nullopt;
    skipCFWS();
    if (!err_.empty()) return std::nullopt;
    if (!take('@')) {
      err_ = "missing \"@\"";
      return std::nullopt;
    }
    skipCFWS();
    std::string domain;
    if (take('[')) {
      std::size_t start = pos_;
      while (pos_ < s_.size() && s_[pos_] != ']' && s_[pos_] != '[' && s_[pos_] != '\\' && s_[pos_] != ' ' &&
             s_[pos_] != '\t' && static_cast<unsigned char>(s_[pos_]) < 0x80) {
        ++pos_;
      }
      // On success the cursor is already past the "]", hence the "- 1" in the length below: for
      // "[ab]" it stands 3 after start, which gives 2.
      if (!take(']')) {
        err_ = "malformed domain literal";
        return std::nullopt;
      }
      domain = "[" + std::string(s_.substr(start, pos_ - 1 - start)) + "]";
    } else {
      auto d = dotAtom();
      if (!d) {
        if (err_.empty() && !nonASCIIAhead()) err_ = "missing domain";
        return std::nullopt;
      }
      domain = *d;
    }
    if (nonASCIIAhead()) return std::nullopt;
    skipCFWS();
    if (!err_.empty()) return std::nullopt;
    if (quoted) {
      // A quoted local part that is a plain dot-atom needs no quotes.
      Reader check(local);
      auto plain = check.dotAtom();
      // The second condition matters because dotAtom succeeds on a mere prefix: for the local part
      // "a b" it reads "a" and stops, so the quotes must stay. A quoted "ada" comes out bare,
      // which gives both spellings the same address.
      if (!plain || check.pos_ != local.size()) local = quoteText(local);
    }
    return local + "@" + domain;
  }

  // A display name: one or more words (atoms or quoted strings), joined by
  // single blanks. Stops before "<".
  std::string phrase(bool allowEmpty) {
    std::string out;
    for (;;) {
      skipCFWS();
      if (!err_.empty()) return {};
      std::string word;
      if (take('"')) {
        auto q = quotedString(true);
        if (!q) return {};
        word = *q;
      } else if (atext(true) || peek('.')) {
        // A dot inside a name ("J. Smith") is common and accepted.
        std::size_t start = pos_;
        while (atext(true) || peek('.')) ++pos_;
        word = std::string(s_.substr(start, pos_ - start));
      } else {
        break;
      }
      if (!out.empty()) out += ' ';
      out += word;
    }
    if (out.empty() && !allowEmpty) err_ = "missing display name";
    return out;
  }

 public:
  // Escapes only the quote and the backslash, which quotedString undoes. It is static so that
  // formatAddress can use it without a Reader.
  static std::string quoteText(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
    return out;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::string err_;
};

// True when the name can stand unquoted: atoms with single blanks between them. A dot does not
// pass, so "J. Smith" is written in quotes although phrase would read it without them.
bool isPlainPhrase(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  char prev = 0;
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (c == ' ') {
      if (prev == ' ') return false;
    } else if (!isAtextASCII(b)) {
      return false;
    }
    prev = c;
  }
  return true;
}

}  // namespace

Result<Address> parseAddress(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // The tab is spared because it counts as folding white space. Line breaks are refused here,
    // which is why Reader skips only blanks and tabs.
    if ((b < 0x20 && c != '\t') || b == 0x7f) return Error::make("control character in address");
  }
  Reader r(text);
  return r.address();
}

std::string formatAddress(const Address& a, std::size_t firstLineUsed) {
  if (a.name.empty()) return a.address;
  std::string name;
  bool ascii = true;
  for (char c : a.name) {
    auto b = static_cast<unsigned char>(c);
    // Control characters, the tab included, also send the name to encoded words, since a quoted
    // string would carry them unchanged.
    if (b >= 0x80 || b < 0x20 || b == 0x7f) ascii = false;
  }
  if (!ascii) {
    name = encodeWords(a.name, firstLineUsed);
  } else if (isPlainPhrase(a.name)) {
    name = a.name;
  } else {
    name = Reader::quoteText(a.name);
  }
  // The address is copied as it stands, so it must already be in the bare form that parseAddress
  // returns.
  return name + " <" + a.address + ">";
}

}  // namespace verdanel::mailer
