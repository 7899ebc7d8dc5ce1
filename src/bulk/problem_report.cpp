#include "bulk/problem_report.hpp"

namespace verdanel::bulk {

void ProblemReport::add(int64_t line, const std::vector<std::string>& problems) {
  ++count_;
  if (shown_.size() >= limit_) return;
  std::string text = "line " + std::to_string(line) + ": ";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) text += "; ";
    text += problems[i];
  }
  shown_.push_back(std::move(text));
}

std::string ProblemReport::more() const {
  if (count_ <= shown_.size()) return "";
  std::size_t rest = count_ - shown_.size();
  return "... and " + std::to_string(rest) + (rest == 1 ? " more row" : " more rows") + " with problems";
}

}  // namespace verdanel::bulk
