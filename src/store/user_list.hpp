// The accounts of ListUsers, held compactly: a large installation has a
// million of them, and a std::string per field would cost several times the
// text itself. The texts of all rows live in a few large blocks and each row
// keeps views into them; a userView is made only when one is asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace verdanel::store {

struct userView;

// One account of a userList; its texts stay valid while the list lives.
struct userRow {
  int64_t ID = 0;
  std::string_view Name;
  std::string_view Email;
  bool Activated = false;
  std::string_view Role;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;

  userView view() const;
};

class userList {
 public:
  userList() = default;
  userList(userList&&) noexcept = default;
  userList& operator=(userList&&) noexcept = default;
  userList(const userList&) = delete;
  userList& operator=(const userList&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const userRow& operator[](std::size_t i) const { return rows_[i / kRowsPerBlock][i % kRowsPerBlock]; }

  // Appends a row; its texts are copied into the list.
  void add(const userRow& row);
  void push_back(const userView& user);

  // Bytes of text held (names, addresses, roles).
  std::size_t textBytes() const { return textBytes_; }

 private:
  static constexpr std::size_t kRowsPerBlock = 4096;
  static constexpr std::size_t kTextBlock = 1 << 20;

  std::string_view keep(std::string_view s);

  std::vector<std::unique_ptr<userRow[]>> rows_;
  std::vector<std::unique_ptr<char[]>> text_;
  char* free_ = nullptr;  // unused room in the last text block
  std::size_t freeBytes_ = 0;
  std::size_t size_ = 0;
  std::size_t textBytes_ = 0;
};

}  // namespace verdanel::store
