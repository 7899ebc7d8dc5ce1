#include "store/user_list.hpp"

#include <cstring>

#include "store/admin_store.hpp"

namespace verdanel::store {

userView userRow::view() const {
  return userView{ID, std::string(Name), std::string(Email), Activated, std::string(Role), CreatedAt, UpdatedAt};
}

userRow userList::operator[](std::size_t i) const {
  const packedRow& p = rows_[i / kRowsPerBlock][i % kRowsPerBlock];
  return userRow{p.id,
                 std::string_view(p.text, p.nameLen),
                 std::string_view(p.text + p.nameLen, p.emailLen),
                 p.activated,
                 std::string_view(p.role, p.roleLen),
                 p.created,
                 p.updated};
}

const char* userList::keep(std::string_view a, std::string_view b) {
  std::size_t n = a.size() + b.size();
  if (n == 0) return "";
  if (n > freeBytes_) {
    // A text longer than a block gets a block of its own.
    std::size_t size = n > kTextBlock ? n : kTextBlock;
    text_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = text_.back().get();
    freeBytes_ = size;
  }
  char* at = free_;
  if (!a.empty()) std::memcpy(at, a.data(), a.size());
  if (!b.empty()) std::memcpy(at + a.size(), b.data(), b.size());
  free_ += n;
  freeBytes_ -= n;
  return at;
}

std::string_view userList::keepRole(std::string_view role) {
  // Nearly every account holds one of a few roles: those are kept once.
  for (std::string_view r : roles_) {
    if (r == role) return r;
  }
  std::string_view kept(keep(role), role.size());
  if (roles_.size() < kMaxSharedRoles) roles_.push_back(kept);
  return kept;
}

void userList::add(const userRow& row) {
  if (size_ % kRowsPerBlock == 0) rows_.push_back(std::make_unique_for_overwrite<packedRow[]>(kRowsPerBlock));
  std::string_view role = keepRole(row.Role);
  packedRow& p = rows_.back()[size_ % kRowsPerBlock];
  p.id = row.ID;
  p.created = row.CreatedAt;
  p.updated = row.UpdatedAt;
  p.text = keep(row.Name, row.Email);
  p.role = role.data();
  p.nameLen = static_cast<uint32_t>(row.Name.size());
  p.emailLen = static_cast<uint32_t>(row.Email.size());
  p.roleLen = static_cast<uint32_t>(role.size());
  p.activated = row.Activated;
  ++size_;
}

void userList::push_back(const userView& user) {
  add(userRow{user.ID, user.Name, user.Email, user.Activated, user.Role, user.CreatedAt, user.UpdatedAt});
}

}  // namespace verdanel::store
