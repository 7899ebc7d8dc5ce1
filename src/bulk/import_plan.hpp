// The rows of an import checked one by one as they are read, by the rules of
// "users create" and of a garden's memberships, and against each other: the
// accounts that pass in their compact form, and a bounded report of the rows
// that do not.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bulk/import_reader.hpp"
#include "bulk/problem_report.hpp"
#include "store/account_import.hpp"

namespace verdanel::bulk {

inline constexpr const char* kDefaultApplicationRole = "application:user";
inline constexpr const char* kDefaultGardenRole = "member";

class ImportPlan {
 public:
  // Checks one record: it becomes an account, or a line of the report.
  // Returns true when it became an account.
  bool add(const RawRow& row);

  // A problem found later (by the store) with an account added before.
  void refuse(std::size_t index, const std::string& problem);

  const std::vector<store::ImportAccount>& accounts() const { return accounts_; }
  const ProblemReport& problems() const { return problems_; }
  ProblemReport& problems() { return problems_; }
  // Records read, with or without problems.
  std::size_t rows() const { return rows_; }

 private:
  std::vector<store::ImportAccount> accounts_;
  // The accounts by a hash of their address folded to lower case, to find
  // a duplicate without keeping a second copy of every address.
  std::unordered_multimap<std::size_t, std::size_t> byAddress_;
  ProblemReport problems_;
  std::size_t rows_ = 0;
};

}  // namespace verdanel::bulk
