// Parsing and executing the built-in mail templates.
//
// A template file is a sequence of named blocks. A block starts with a line
// that holds only "{{!block NAME}}" and ends with a line that holds only
// "{{!end}}"; the block's text is everything between those two lines, the
// line feed before "{{!end}}" belonging to the marker. So a block whose text
// should begin or end with a line feed has an empty line after its start
// marker or before its end marker. Outside blocks only empty lines and
// mustache comment lines ("{{! ...}}") may stand. The markers are mustache
// comments themselves, so a stray one renders as nothing.
//
// Each block is a mustache template. A text value renders as itself, an
// empty text as false in a section (so "{{#activationURL}}" is skipped when
// the link is empty), a number as its decimal digits, true as "true" and
// false as false. The key "href" is reserved: "{{href.KEY}}" is the value of
// KEY when it is an http or https URL and "#" otherwise, and every URL in an
// href attribute must go through it, so that a "javascript:" link cannot be
// smuggled into a mail.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"

namespace verdanel::mailer {

// A value handed to a template. An empty text and false count as false in a
// conditional.
using TemplateValue = std::variant<std::string, int64_t, bool>;
using TemplateData = std::map<std::string, TemplateValue>;

enum class Flavour {
  kText,  // values inserted as they are
  kHtml,  // values escaped for HTML text and quoted attributes
};

class TemplateSet {
 public:
  explicit TemplateSet(Flavour flavour) : flavour_(flavour) {}

  // Adds the blocks of every built-in file whose path matches pattern (a
  // shell pattern such as "templates/user_welcome.tmpl"). A block of a later
  // file replaces one of the same name from an earlier file. Fails when no
  // file matches or a file is malformed.
  Error parseBuiltIn(const std::string& pattern);

  // Adds the blocks of one template text; name is used in error messages.
  Error parse(const std::string& name, std::string_view text);

  // Renders the named block with data.
  Result<std::string> execute(const std::string& block, const TemplateData& data) const;

 private:
  struct Block {
    std::string source;  // the file the block came from
    std::string text;
  };
  Flavour flavour_;
  std::string name_;  // what the set was parsed from, for messages
  std::map<std::string, Block> blocks_;
};

// The value of an href attribute for url: url itself when it is an http or
// https URL without blanks or control characters, "#" otherwise.
std::string checkedHref(std::string_view url);

}  // namespace verdanel::mailer
