#include "cli/output/packed_list.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace verdanel::cli {

namespace {

// Records are formatted in batches of about this size.
constexpr std::size_t kBatch = std::size_t{1} << 18;
// At most this many threads format; the caller writes what they made, in
// order, and reads the next records meanwhile.
constexpr unsigned kFormatters = 3;

using Format = std::function<bool(std::string&, std::string_view)>;

// One formatting thread and the batch it works on: the records (each its
// length in four bytes, then its bytes) in, the text out.
class Formatter {
 public:
  explicit Formatter(const Format& format) : format_(format), thread_([this] { run(); }) {}
  ~Formatter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  // The batch to fill; only while the thread is idle.
  std::string& input() { return in_; }
  // Starts the thread on the batch; the first batch's first record has no
  // separator before it.
  void start(bool first) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      first_ = first;
      busy_ = true;
    }
    changed_.notify_all();
  }
  // Waits for the text of the batch; false for a damaged record.
  bool finish(std::string*& text) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return !busy_; });
    text = &out_;
    return ok_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return busy_ || stopping_; });
      if (stopping_) return;
      lock.unlock();
      const bool ok = formatBatch();
      lock.lock();
      ok_ = ok;
      in_.clear();
      busy_ = false;
      changed_.notify_all();
    }
  }

  bool formatBatch() {
    out_.clear();
    std::size_t at = 0;
    bool first = first_;
    while (at + 4 <= in_.size()) {
      uint32_t n;
      std::memcpy(&n, in_.data() + at, 4);
      if (!first) out_ += ",\n  ";
      first = false;
      if (!format_(out_, std::string_view(in_.data() + at + 4, n))) return false;
      at += 4 + n;
    }
    return true;
  }

  const Format& format_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string in_;
  std::string out_;
  bool first_ = false;
  bool busy_ = false;
  bool ok_ = true;
  bool stopping_ = false;
  std::thread thread_;
};

Error damaged() { return Error::make("read temporary file: damaged record"); }

// On the caller's thread alone, when no thread is to be had.
Error writeSerially(Writer& out, Spool& records, const Format& object) {
  std::string chunk = "[\n  ";
  bool first = true;
  Error err = records.each([&](std::string_view record) -> Error {
    if (!first) chunk += ",\n  ";
    first = false;
    if (!object(chunk, record)) return damaged();
    if (chunk.size() < kBatch) return {};
    Error written = out.write(chunk);
    chunk.clear();
    return written;
  });
  if (err) return err;
  chunk += "\n]\n";
  return out.write(chunk);
}

}  // namespace

Error writeJSONList(Writer& out, Spool& records, const Format& object) {
  if (records.size() == 0) return out.write("[]\n");
  // Formatting is most of the work left once the listing has arrived: it
  // goes to a few threads, a batch each in turn, and their texts are
  // written in the order of the batches.
  std::vector<std::unique_ptr<Formatter>> workers;
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  try {
    for (unsigned i = 0; i < std::min(kFormatters, cores - 1); ++i)
      workers.push_back(std::make_unique<Formatter>(object));
  } catch (const std::system_error&) { workers.clear(); }
  if (workers.empty()) return writeSerially(out, records, object);

  if (Error err = out.write("[\n  ")) return err;
  std::size_t next = 0;     // the batch being filled
  std::size_t written = 0;  // batches written so far
  bool filling = false;
  // Writes the oldest batch's text once it is done.
  auto writeOldest = [&]() -> Error {
    std::string* text = nullptr;
    if (!workers[written % workers.size()]->finish(text)) return damaged();
    ++written;
    return out.write(*text);
  };
  auto send = [&]() -> Error {
    workers[next % workers.size()]->start(next == 0);
    ++next;
    filling = false;
    return {};
  };
  Error err = records.each([&](std::string_view record) -> Error {
    if (!filling) {
      // The slot of the next batch is free once its last batch is written.
      if (next - written == workers.size()) {
        if (Error e = writeOldest()) return e;
      }
      filling = true;
    }
    std::string& in = workers[next % workers.size()]->input();
    const auto n = static_cast<uint32_t>(record.size());
    in.append(reinterpret_cast<const char*>(&n), 4);
    in.append(record);
    if (in.size() >= kBatch) return send();
    return {};
  });
  if (err) return err;
  if (filling) (void)send();
  while (written < next) {
    if (Error e = writeOldest()) return e;
  }
  return out.write("\n]\n");
}

}  // namespace verdanel::cli
