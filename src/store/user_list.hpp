// The accounts of ListUsers, held compactly: a large installation has a
// million of them, and a userView with a std::string per field would cost
// several times the text itself. The names and addresses of all rows live in
// a few large blocks, the handful of distinct roles once each, and the rest
// in a packed record per row; a userRow or userView is made when asked for.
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
  userRow operator[](std::size_t i) const;

  // Appends a row; its texts are copied into the list.
  void add(const userRow& row);
  void push_back(const userView& user);

 private:
  static constexpr std::size_t kRowsPerBlock = 4096;
  static constexpr std::size_t kTextBlock = 1 << 20;
  static constexpr std::size_t kMaxSharedRoles = 8;

  struct packedRow {
    int64_t id;
    Timestamp created;
    Timestamp updated;
    const char* text;  // the name, then the address
    const char* role;
    uint32_t nameLen;
    uint32_t emailLen;
    uint32_t roleLen;
    bool activated;
  };

  const char* keep(std::string_view a, std::string_view b = {});
  std::string_view keepRole(std::string_view role);

  std::vector<std::unique_ptr<packedRow[]>> rows_;
  std::vector<std::unique_ptr<char[]>> text_;
  std::vector<std::string_view> roles_;
  char* free_ = nullptr;  // unused room in the last text block
  std::size_t freeBytes_ = 0;
  std::size_t size_ = 0;
};


}  // namespace verdanel::store
