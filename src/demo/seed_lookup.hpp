// Looking up the ids that earlier seeders returned. A key that is missing is
// a fault in the seed data; it ends the seeder with an error instead of
// inserting a row that points nowhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "demo/seeders.hpp"
#include "pg/params.hpp"

namespace verdanel::demo {

// The id under key in ids; otherwise the error
// "demo <what> map has no key <key in double quotes>".
Result<int64_t> lookupSeedID(const SeedMap& ids, std::string_view what, std::string_view key);

// NULL for an empty key (the row has none), else the id under key as above.
Result<pg::Param> lookupOptionalSeedID(const SeedMap& ids, std::string_view what, std::string_view key);

// True when two constant tables list the same keys in the same order. Seed
// data that the reader checks in two tables (numbers in one, long texts in
// the other) is joined row by row; a static_assert on this keeps the rows
// from drifting apart.
template <class A, class B, std::size_t N>
constexpr bool sameKeys(const std::array<A, N>& a, const std::array<B, N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i].key != b[i].key) return false;
  }
  return true;
}

}  // namespace verdanel::demo
