// Many strings glued from a few chosen pieces, for property tests of
// formatters: the pieces hold the hard cases (escapes, every UTF-8 length,
// invalid sequences), and the joins put them next to one another and at
// every offset of an 8-byte block. The same seed gives the same strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace verdanel::testing {

// count strings, each of 0 to maxPieces pieces, chosen by a xorshift
// generator started at seed (not zero).
inline std::vector<std::string> joinedPieces(const std::vector<std::string>& pieces, int count, std::size_t maxPieces,
                                             uint64_t seed) {
  uint64_t x = seed;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string s;
    for (std::size_t n = next() % (maxPieces + 1); n > 0; --n) s += pieces[next() % pieces.size()];
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace verdanel::testing
