// The problems of an import file, bounded: the first ones in full and a
// count of all, so that a file of a million bad rows costs no more to report
// than one of a hundred.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace verdanel::bulk {

inline constexpr std::size_t kProblemsShown = 100;

class ProblemReport {
 public:
  explicit ProblemReport(std::size_t limit = kProblemsShown) : limit_(limit) {}

  // One row's problems, joined by "; " into "line 17: email: must be ...".
  void add(int64_t line, const std::vector<std::string>& problems);

  bool empty() const { return count_ == 0; }
  // Rows with problems, shown or not.
  std::size_t count() const { return count_; }
  // The first rows' lines, in the order they were added.
  const std::vector<std::string>& shown() const { return shown_; }
  // "... and 999900 more rows with problems" once the limit was passed;
  // empty otherwise.
  std::string more() const;

 private:
  std::size_t limit_;
  std::size_t count_ = 0;
  std::vector<std::string> shown_;
};

}  // namespace verdanel::bulk
