#include "bulk/import_plan.hpp"

#include <charconv>
#include <functional>

#include "core/text.hpp"
#include "store/account_rules.hpp"
#include "validate/validator.hpp"

namespace verdanel::bulk {

namespace {

std::string valueOf(const RawRow& row, Column c) {
  const auto& v = row.value(c);
  return v ? trimSpace(*v) : std::string();
}

}  // namespace

bool ImportPlan::add(const RawRow& row) {
  ++rows_;
  std::vector<std::string> problems = row.problems;
  if (!problems.empty()) {
    // A record of the wrong shape is not looked into further.
    problems_.add(row.line, problems);
    return false;
  }
  store::ImportAccount a;
  a.line = row.line;
  a.name = valueOf(row, Column::kName);
  a.email = valueOf(row, Column::kEmail);
  a.role = valueOf(row, Column::kRole);
  if (a.role.empty()) a.role = kDefaultApplicationRole;
  std::string gardenID = valueOf(row, Column::kGardenID);
  a.gardenRole = valueOf(row, Column::kGardenRole);

  validate::Validator v;
  store::validateName(v, a.name);
  store::validateEmail(v, a.email);
  v.check(store::isApplicationRole(a.role), "role", "must be application:user or application:admin");
  if (!gardenID.empty()) {
    auto [end, ec] = std::from_chars(gardenID.data(), gardenID.data() + gardenID.size(), a.gardenID);
    v.check(ec == std::errc() && end == gardenID.data() + gardenID.size() && a.gardenID > 0, "garden_id",
            "must be a positive integer");
    // Besides the five every garden has, a garden may have roles of its
    // own: whether the role is one of that garden's only the database knows
    // (Store::checkImport asks it).
    if (a.gardenRole.empty()) a.gardenRole = kDefaultGardenRole;
  } else {
    v.check(a.gardenRole.empty(), "garden_role", "needs a garden_id");
  }
  std::size_t key = 0;
  if (v.errors.count("email") == 0) {
    // The database compares addresses without regard to case.
    std::string folded = asciiLower(a.email);
    key = std::hash<std::string>{}(folded);
    auto [from, to] = byAddress_.equal_range(key);
    for (auto it = from; it != to; ++it) {
      const auto& earlier = accounts_[it->second];
      if (asciiLower(earlier.email) == folded) {
        v.addError("email", "already on line " + std::to_string(earlier.line));
        break;
      }
    }
  }
  if (!v.valid()) {
    // In ascending key order, as the command's other checks report.
    for (const auto& [k, message] : v.errors) problems.push_back(k + ": " + message);
    problems_.add(row.line, problems);
    return false;
  }
  byAddress_.emplace(key, accounts_.size());
  accounts_.push_back(std::move(a));
  return true;
}

void ImportPlan::refuse(std::size_t index, const std::string& problem) {
  problems_.add(accounts_[index].line, {problem});
}

}  // namespace verdanel::bulk
