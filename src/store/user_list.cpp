#include "store/user_list.hpp"

#include <cstring>

#include "store/admin_store.hpp"

namespace verdanel::store {

userView userRow::view() const {
  return userView{ID, std::string(Name), std::string(Email), Activated, std::string(Role), CreatedAt, UpdatedAt};
}

std::string_view userList::keep(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > freeBytes_) {
    // A text longer than a block gets a block of its own.
    std::size_t n = s.size() > kTextBlock ? s.size() : kTextBlock;
    text_.push_back(std::make_unique<char[]>(n));
    free_ = text_.back().get();
    freeBytes_ = n;
  }
  std::memcpy(free_, s.data(), s.size());
  std::string_view kept(free_, s.size());
  free_ += s.size();
  freeBytes_ -= s.size();
  textBytes_ += s.size();
  return kept;
}

void userList::add(const userRow& row) {
  if (size_ % kRowsPerBlock == 0) rows_.push_back(std::make_unique<userRow[]>(kRowsPerBlock));
  userRow& r = rows_.back()[size_ % kRowsPerBlock];
  r = row;
  r.Name = keep(row.Name);
  r.Email = keep(row.Email);
  r.Role = keep(row.Role);
  ++size_;
}

void userList::push_back(const userView& user) {
  add(userRow{user.ID, user.Name, user.Email, user.Activated, user.Role, user.CreatedAt, user.UpdatedAt});
}

}  // namespace verdanel::store
