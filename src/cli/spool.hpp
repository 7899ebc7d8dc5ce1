// The records of a listing, held until the listing is complete, so that a
// failure part-way prints nothing: in memory up to a fixed budget, beyond it
// in an anonymous temporary file (mode 0600 under TMPDIR, gone with the
// process, never visible by name). Memory stays at the budget however long
// the listing is.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace verdanel::cli {

class spool {
 public:
  static constexpr std::size_t kDefaultBudget = std::size_t{4} << 20;

  explicit spool(std::size_t budget = kDefaultBudget);
  ~spool();
  spool(const spool&) = delete;
  spool& operator=(const spool&) = delete;

  // Appends one record; a record may hold any bytes. An error (the disk is
  // full) leaves the spool unusable.
  Error add(std::string_view record);

  // Hands every record back in the order added; an error from each stops it.
  Error each(const std::function<Error(std::string_view)>& fn);

  std::size_t size() const { return count_; }
  // True once records went to the file.
  bool spilled() const { return fd_ >= 0; }

  // Spills into this descriptor instead of a new temporary file; it is
  // closed with the spool (tests point it at a device that is always full).
  void spillTo(int fd);

 private:
  Error spill();
  Error writeOut();

  std::size_t budget_;
  std::string buf_;
  std::size_t count_ = 0;
  int fd_ = -1;
  int givenFd_ = -1;
  std::size_t fileBytes_ = 0;
  Error failed_;
};

}  // namespace verdanel::cli
