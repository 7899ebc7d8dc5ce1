/*
 * Supplies an import's bytes through one read call, from a descriptor or from a string held in
 * memory. Callers read until they get 0; a short count alone does not mean the end. Only a
 * descriptor opened here by path is closed with its source, so standard input stays open.
 */
#include "bulk/byte_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace verdanel::bulk {

namespace {

class FdSource final : public ByteSource {
 public:
  FdSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdSource() override {
    if (owned_) ::close(fd_);
  }
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;

  Result<std::size_t> read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      // A signal that arrives before a byte was read is no failure, so the read is tried again.
      if (errno == EINTR) continue;
      return Error::make(std::string("read import file: ") + std::strerror(errno));
    }
  }

 private:
  int fd_;
  bool owned_;
};

class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    // at_ never passes the text's size, so the subtraction cannot wrap; at the end k is 0.
    std::size_t k = std::min(n, text_.size() - at_);
    std::memcpy(buf, text_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> ByteSource::fromFd(int fd) { return std::make_unique<FdSource>(fd, false); }

std::unique_ptr<ByteSource> ByteSource::fromText(std::string text) {
  return std::make_unique<TextSource>(std::move(text));
}

Result<std::unique_ptr<ByteSource>> openImportFile(const std::string& path) {
  if (path == "-") return ByteSource::fromFd(STDIN_FILENO);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::make("open " + path + ": " + std::strerror(errno));
  return std::unique_ptr<ByteSource>(std::make_unique<FdSource>(fd, true));
}

}  // namespace verdanel::bulk
