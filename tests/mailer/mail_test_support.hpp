// Helpers of the mailer tests: scratch folders, files, and Python's email
// parser as an independent reader of the built messages.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.hpp"

namespace verdanel::mailer::mailtest {

inline const std::string kPython = "/usr/bin/python3";

inline std::string mailerTestDir() { return std::string(VERDANEL_SOURCE_DIR) + "/tests/mailer"; }

// A fresh folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/verdanel-mailer-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Runs argv to its end; returns its exit status and what it wrote (standard
// output, then standard error).
inline std::pair<int, std::string> runCapture(const std::vector<std::string>& argv) {
  testing::RunResult r = testing::runProgram(argv);
  return {r.status, r.out + r.err};
}

// What Python's email package reads from the message bytes (see
// parse_message.py for the keys).
inline nlohmann::json parseWithPython(const std::string& message) {
  ScratchDir dir;
  writeFile(dir.file("message.eml"), message);
  auto [status, out] = runCapture({kPython, mailerTestDir() + "/parse_message.py", dir.file("message.eml")});
  EXPECT_EQ(status, 0) << out;
  if (status != 0) return nlohmann::json::object();
  return nlohmann::json::parse(out);
}

// A text with every line feed turned into CRLF, as a mail part carries it.
inline std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace verdanel::mailer::mailtest
