#include "cli/commands/users/row_handoff.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

namespace verdanel::cli {

namespace {

// A batch is handed over once it holds this much; at most kInFlight wait.
constexpr std::size_t kBatch = std::size_t{1} << 18;
constexpr std::size_t kInFlight = 4;

// An account in a batch: this, then its name, email, role and garden role.
struct Packed {
  int64_t id;
  Timestamp created;
  Timestamp updated;
  std::size_t name;
  std::size_t email;
  std::size_t role;
  bool activated;
  // What some listings add: the newest activation token's expiry, the
  // first garden membership.
  bool hasExpiry;
  Timestamp expiry;
  int64_t gardenID;
  std::size_t gardenRole;
};

}  // namespace

RowHandoff::RowHandoff(store::UserSink format) : format_(std::move(format)) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Formatted on the caller's thread instead.
  }
}

RowHandoff::~RowHandoff() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Error RowHandoff::add(const store::UserRow& u) {
  if (!thread_.joinable()) {
    if (!error_) error_ = format_(u);
    return error_;
  }
  const Packed p{u.id,
                 u.createdAt,
                 u.updatedAt,
                 u.name.size(),
                 u.email.size(),
                 u.role.size(),
                 u.activated,
                 u.tokenExpiry.has_value(),
                 u.tokenExpiry.value_or(Timestamp()),
                 u.gardenID,
                 u.gardenRole.size()};
  char* o = room(sizeof p + p.name + p.email + p.role + p.gardenRole);
  std::memcpy(o, &p, sizeof p);
  o += sizeof p;
  for (std::string_view text : {u.name, u.email, u.role, u.gardenRole}) {
    if (text.empty()) continue;  // an empty text may have no bytes at all
    std::memcpy(o, text.data(), text.size());
    o += text.size();
  }
  filling_.size = static_cast<std::size_t>(o - filling_.data.get());
  if (filling_.size < kBatch) return {};
  return send();
}

void RowHandoff::grow(std::size_t n) {
  // A new batch's room, or a larger one for an account longer than a
  // batch; what the batch holds is kept.
  const std::size_t capacity = std::max(kBatch + 1024, filling_.size + n);
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (filling_.size != 0) std::memcpy(grown.get(), filling_.data.get(), filling_.size);
  filling_.data = std::move(grown);
  filling_.capacity = capacity;
}

Error RowHandoff::send() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return queued_.size() < kInFlight || failed_; });
  if (failed_) return error_;
  queued_.push_back(std::move(filling_));
  if (spare_.empty()) {
    filling_ = Batch();
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
  return {};
}

Error RowHandoff::finish() {
  if (!thread_.joinable()) return error_;
  if (filling_.size != 0) {
    if (Error err = send()) return err;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
  thread_.join();
  return error_;
}

void RowHandoff::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return !queued_.empty() || closed_; });
    if (stopping_ || queued_.empty()) return;
    Batch batch = std::move(queued_.front());
    queued_.erase(queued_.begin());
    lock.unlock();
    changed_.notify_all();

    Error err;
    const char* p = batch.data.get();
    const char* end = p + batch.size;
    // A listing given up is left at once, not at the end of the batch.
    while (p < end && !err && !stopping_.load(std::memory_order_relaxed)) {
      Packed h;
      std::memcpy(&h, p, sizeof h);
      p += sizeof h;
      // Made whole at once, not zeroed first and then filled in.
      const store::UserRow u{h.id,
                             std::string_view(p, h.name),
                             std::string_view(p + h.name, h.email),
                             h.activated,
                             std::string_view(p + h.name + h.email, h.role),
                             h.created,
                             h.updated,
                             h.hasExpiry ? std::optional<Timestamp>(h.expiry) : std::nullopt,
                             h.gardenID,
                             std::string_view(p + h.name + h.email + h.role, h.gardenRole)};
      p += h.name + h.email + h.role + h.gardenRole;
      // Out of memory here fails the listing as it would on the reading side.
      try {
        err = format_(u);
      } catch (const std::bad_alloc&) { err = Error::make("out of memory"); }
    }

    lock.lock();
    if (err) {
      failed_ = true;
      error_ = err;
      lock.unlock();
      changed_.notify_all();
      return;
    }
    batch.size = 0;
    spare_.push_back(std::move(batch));
  }
}

}  // namespace verdanel::cli
