/*
 * Turns the error that ended a run into an exit status and the text to print, both taken from the
 * error's class. Callers should pass the same detailed flag to exitStatus and failureText, or the
 * status and the text will not match.
 */
#include "cli/entry/failure.hpp"

#include "cli/output/json.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

int exitStatus(const Error& failure, bool detailed) {
  if (!detailed) return kStatusFailure;
  switch (failure.errorClass()) {
    case ErrorClass::kUsage: return kStatusUsage;
    case ErrorClass::kNotFound: return kStatusNotFound;
    case ErrorClass::kConflict: return kStatusConflict;
    case ErrorClass::kDeclined: return kStatusDeclined;
    case ErrorClass::kUnavailable: return kStatusUnavailable;
    case ErrorClass::kOutcomeUnknown: return kStatusOutcomeUnknown;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a class is added; until then it would end as status 1.
    case ErrorClass::kNone: break;
  }
  return kStatusFailure;
}

const char* errorCode(ErrorClass c) {
  switch (c) {
    case ErrorClass::kUsage: return "usage";
    case ErrorClass::kNotFound: return "not_found";
    case ErrorClass::kConflict: return "conflict";
    case ErrorClass::kDeclined: return "declined";
    case ErrorClass::kUnavailable: return "unavailable";
    case ErrorClass::kOutcomeUnknown: return "outcome_unknown";
    case ErrorClass::kNone: break;
  }
  return "error";
}

std::string failureText(const Error& failure, bool detailed, bool json) {
  // JSON needs both switches: with json alone the plain line is still written.
  if (!detailed || !json) return "error: " + errorLineText(failure.message()) + "\n";
  std::string out = "{\"error\":";
  json::appendString(out, failure.message());
  out += ",\"code\":";
  json::appendString(out, errorCode(failure.errorClass()));
  return out + "}\n";
}

}  // namespace verdanel::cli
