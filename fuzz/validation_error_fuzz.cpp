// validationError over arbitrary findings: keys of any bytes (blanks,
// semicolons, bytes above 0x7f, NUL) come out in ascending byte order, each
// as the key, a blank and its message, joined by "; ".
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/checks.hpp"
#include "support.hpp"

using fuzzsupport::show;

namespace {

// Byte order, by hand: the first differing byte as an unsigned value, else
// the shorter text first.
bool byteLess(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::map<std::string, std::string> errors;
  std::vector<std::pair<std::string, std::string>> entries;  // first message per key, in input order
  const int n = fdp.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < n && fdp.remaining_bytes() > 0; ++i) {
    std::string key = fdp.ConsumeRandomLengthString(24);
    std::string message = fdp.ConsumeRandomLengthString(48);
    errors.try_emplace(key, message);
    bool seen = false;
    for (const auto& e : entries) seen = seen || e.first == key;
    if (!seen) entries.emplace_back(std::move(key), std::move(message));
  }
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return byteLess(x.first, y.first); });

  std::string want;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) want += "; ";
    want += entries[i].first + " " + entries[i].second;
  }

  verdanel::Error err = verdanel::cli::validationError(errors);
  FUZZ_CHECK(bool(err), "validationError returned no error");
  FUZZ_CHECK(err.message() == want, "got %s\nwant %s", show(err.message()).c_str(), show(want).c_str());
  FUZZ_CHECK(err.cause().ok(), "validationError wraps a cause");
  return 0;
}
