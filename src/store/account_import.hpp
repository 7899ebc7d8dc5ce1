// The accounts of a bulk import as the store takes them, checked already,
// and what the store says about each.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "auth/token.hpp"
#include "core/error.hpp"
#include "store/user_list.hpp"

namespace verdanel::store {

// One account of an import file, in the compact form every row is kept in
// while the file is read.
struct ImportAccount {
  int64_t line = 0;  // where its record starts in the file
  std::string name;
  std::string email;
  std::string role;
  int64_t gardenID = 0;  // 0: joins no garden
  std::string gardenRole;
};

// What stands in the way of one account before anything is written: its
// address is taken, its garden is not there, or its garden role is neither
// one of every garden's nor one of that garden's own.
struct ImportConflict {
  std::size_t index = 0;  // into the accounts checked
  enum class Kind { kAddressTaken, kGardenMissing, kRoleMissing } kind = Kind::kAddressTaken;
};

struct ImportInput {
  const std::vector<ImportAccount>* accounts = nullptr;
  bool activated = false;
  bool invite = false;  // an activation token per account
  std::chrono::nanoseconds tokenTTL{0};
  // Accounts whose address is taken are left alone and reported skipped;
  // otherwise the first of them fails the import.
  bool skipExisting = false;
  // With skipExisting: the accounts checkImport found taken, by index (or
  // null). They are reported skipped and never hashed nor inserted.
  const std::vector<bool>* taken = nullptr;
  // The 60-byte bcrypt text of account i, asked for in order, once each
  // (never for one known taken), before the transaction begins: the
  // hashes' time is the client's.
  std::function<Result<std::string>(std::size_t)> hashOf;
  // Asked before each batch and once more just before the COMMIT is sent
  // (or null: never stopped). Once it says yes, the transaction is rolled
  // back and the import ends with kErrImportStopped: an operator's Ctrl-C
  // during the inserts leaves nothing imported. A yes after the COMMIT was
  // sent is too late to change the outcome.
  std::function<bool()> stopRequested;
};

// The import was asked to stop before its COMMIT was sent and was rolled
// back.
inline const ErrorKind kErrImportStopped{"import stopped before its commit; nothing was imported"};

// One account as the import left it (or, in a dry run, would leave it).
struct ImportedAccount {
  std::size_t index = 0;
  bool skipped = false;  // the address was taken; nothing was written
  UserView user;         // the new account; only the address when skipped
  std::optional<auth::Token> token;
};

// Takes each account's outcome in file order while the transaction is still
// open, so nothing holds them all; the caller keeps them back until the
// import has returned (committed, or rolled back in a dry run). An error it
// returns rolls the import back.
using ImportSink = std::function<Error(const ImportedAccount&)>;

}  // namespace verdanel::store
