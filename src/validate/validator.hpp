// A small collector of validation messages keyed by field name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace verdanel::validate {

class Validator {
 public:
  std::map<std::string, std::string> Errors;
  std::vector<std::string> NonFieldErrors;
  std::optional<std::map<std::string, std::string>> FieldErrors;

  bool Valid() const;
  void AddError(const std::string& key, const std::string& message);
  void Check(bool ok, const std::string& key, const std::string& message);
  void AddNonFieldError(const std::string& message);
  void AddFieldError(const std::string& key, const std::string& message);
  void CheckField(bool ok, const std::string& key, const std::string& message);
};

Validator New();

// True when the pattern matches the whole value.
bool Matches(std::string_view value, const RE2& rx);

template <class T, class... U>
bool PermittedValue(const T& value, const U&... permitted) {
  return ((value == permitted) || ...);
}

// Compiled on first use, once: a command that checks no address pays nothing.
const RE2& EmailRX();
const RE2& ColorRX();

}  // namespace verdanel::validate
