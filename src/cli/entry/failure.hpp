// How the process entry reports a failed run: the error line and status 1,
// or, with VERDANEL_EXIT_CODES=detailed, a status that tells the error's
// class (and under -json the error as one JSON object instead of the line).
// The class comes from where the error was made (core/error.hpp), so every
// command that meets the same error gets the same status.
#pragma once

#include <string>

#include "core/error.hpp"

namespace verdanel::cli {

// The detailed statuses; every failure without a class is 1.
inline constexpr int kStatusFailure = 1;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusNotFound = 3;
inline constexpr int kStatusConflict = 4;
inline constexpr int kStatusDeclined = 5;
inline constexpr int kStatusUnavailable = 6;
inline constexpr int kStatusOutcomeUnknown = 7;

// The process's status for the failure.
int exitStatus(const Error& failure, bool detailed);

// The JSON error object's "code" for the class: "usage", "not_found",
// "conflict", "declined", "unavailable", "outcome_unknown", or "error".
const char* errorCode(ErrorClass c);

// What the entry writes to standard error: "error: <message>" in its
// terminal form and a line break, or with detailed statuses and -json the
// object {"error":"<message>","code":"<code>"} and a line break.
std::string failureText(const Error& failure, bool detailed, bool json);

}  // namespace verdanel::cli
