#include "validate/validator.hpp"

#include <cstdio>
#include <cstdlib>

namespace verdanel::validate {

bool Validator::valid() const { return errors.empty(); }

void Validator::addError(const std::string& key, const std::string& message) { errors.try_emplace(key, message); }

void Validator::check(bool ok, const std::string& key, const std::string& message) {
  if (!ok) addError(key, message);
}

bool matches(std::string_view value, const RE2& rx) { return RE2::FullMatch(value, rx); }

namespace {

// The HTML Living Standard's definition of a valid e-mail address.
constexpr const char* kEmailPattern =
    "^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
    "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$";

RE2::Options patternOptions() {
  // RE2's default (not multi-line) mode lets `$` match only at the very end
  // of the text, never before a trailing line break.
  RE2::Options o;
  // A long input can exhaust the DFA's cache; RE2 then falls back to its
  // linear-time NFA. That is expected and not worth a log line on stderr.
  o.set_log_errors(false);
  return o;
}

bool mustCompile(const RE2& rx, const char* name) {
  if (!rx.ok()) {
    // The patterns are constants of the program: failing to compile one is a
    // defect of the build, not of any input.
    std::fprintf(stderr, "panic: compile %s: %s\n", name, rx.error().c_str());
    std::abort();
  }
  return true;
}

}  // namespace

const RE2& emailRX() {
  static const RE2 rx(kEmailPattern, patternOptions());
  [[maybe_unused]] static const bool ok = mustCompile(rx, "EmailRX");
  return rx;
}

}  // namespace verdanel::validate
