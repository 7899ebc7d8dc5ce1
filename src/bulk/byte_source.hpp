// Where an import's bytes come from: a file descriptor (a file or standard
// input, read in blocks as they are needed) or, for tests, a text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace verdanel::bulk {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes into buf; 0 at the end.
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;

  // Reads fd, which stays open and belongs to the caller.
  static std::unique_ptr<ByteSource> fromFd(int fd);
  static std::unique_ptr<ByteSource> fromText(std::string text);
};

// Opens a path for reading, or standard input for "-"; the descriptor is
// closed with the source.
Result<std::unique_ptr<ByteSource>> openImportFile(const std::string& path);

}  // namespace verdanel::bulk
