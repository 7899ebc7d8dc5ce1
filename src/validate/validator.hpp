// A small collector of validation messages keyed by field name.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace verdanel::validate {

class Validator {
 public:
  std::map<std::string, std::string> errors;

  bool valid() const;
  void addError(const std::string& key, const std::string& message);
  void check(bool ok, const std::string& key, const std::string& message);
};

// True when the pattern matches the whole value.
bool matches(std::string_view value, const RE2& rx);

// Compiled on first use, once: a command that checks no address pays nothing.
const RE2& emailRX();

}  // namespace verdanel::validate
