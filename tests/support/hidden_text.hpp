// The characters that would drive the operator's terminal or hide in what it
// shows, one or two of each kind, and the escape every text output writes
// for each. The unit tests of the escaping and the end-to-end tests of every
// output share this one table.
#pragma once

#include <string>
#include <vector>

namespace verdanel::testing {

struct HiddenCharacter {
  std::string text, escaped;
};

inline const std::vector<HiddenCharacter>& hiddenCharacters() {
  static const std::vector<HiddenCharacter> all{
      {"\x1b", "\\x1b"},              // escape: starts a control sequence
      {"\x7f", "\\x7f"},              // DEL
      {"\u0085", "\\u0085"},          // next line
      {"\u009b", "\\u009b"},          // control sequence introducer
      {"\u00ad", "\\u00ad"},          // soft hyphen
      {"\u061c", "\\u061c"},          // Arabic letter mark
      {"\u180e", "\\u180e"},          // Mongolian vowel separator
      {"\u200b", "\\u200b"},          // zero-width space
      {"\u200c", "\\u200c"},          // zero-width non-joiner
      {"\u200d", "\\u200d"},          // zero-width joiner
      {"\u200e", "\\u200e"},          // left-to-right mark
      {"\u200f", "\\u200f"},          // right-to-left mark
      {"\u2028", "\\u2028"},          // line separator
      {"\u2029", "\\u2029"},          // paragraph separator
      {"\u202a", "\\u202a"},          // left-to-right embedding
      {"\u202e", "\\u202e"},          // right-to-left override
      {"\u2060", "\\u2060"},          // word joiner
      {"\u2064", "\\u2064"},          // invisible plus
      {"\u2066", "\\u2066"},          // left-to-right isolate
      {"\u2069", "\\u2069"},          // pop directional isolate
      {"\ufeff", "\\ufeff"},          // byte order mark
      {"\ufff9", "\\ufff9"},          // interlinear annotation anchor
      {"\ufffb", "\\ufffb"},          // interlinear annotation terminator
      {"\U000e0001", "\\U000e0001"},  // language tag
      {"\U000e0041", "\\U000e0041"},  // tag Latin capital A
      {"\U000e007f", "\\U000e007f"},  // cancel tag
  };
  return all;
}

// One value holding every hidden character between two letters each, and a
// literal backslash that looks like an escape; and its form in text output.
struct HiddenValue {
  std::string stored, shown;
};
inline HiddenValue hiddenValue() {
  HiddenValue v{"v", "v"};
  for (const HiddenCharacter& h : hiddenCharacters()) {
    v.stored += h.text + "i";
    v.shown += h.escaped + "i";
  }
  v.stored += "\\x1b";
  v.shown += "\\\\x1b";
  return v;
}

}  // namespace verdanel::testing
