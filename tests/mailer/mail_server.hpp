// A real mail server for tests: smtp_server.py (aiosmtpd) on the loopback
// interface, with a throw-away certificate authority for its STARTTLS, and
// what it recorded of each conversation.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mailer/mail_test_support.hpp"
#include "support/child.hpp"
#include "support/eventually.hpp"

namespace verdanel::mailer::mailtest {

// Decodes standard base64 (the server's record of the received bytes).
inline std::string base64Decode(const std::string& in) {
  // A character's position in this string is its six-bit value.
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned int acc = 0;
  int bits = 0;
  for (char c : in) {
    // Padding ends the data; leftover bits that make no full byte are dropped.
    if (c == '=') break;
    auto v = chars.find(c);
    // Characters outside the alphabet, such as line breaks, are skipped.
    if (v == std::string::npos) continue;
    // Six bits are added per character and a byte is taken from the top once eight are there. For
    // "TWFu", T and W (19 and 22) give 12 bits, of which the upper eight are "M" and four remain.
    // Older bits are shifted out of `acc`, which is harmless as it is unsigned.
    acc = (acc << 6) | static_cast<unsigned int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the pointer `name`, not a copy, so the string must outlive the object. The environment
  // belongs to the whole process, so other threads see the change as well.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again and not left empty, which is why `had_` is kept
    // beside `old_`.
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the old value a second time, at the end of its own scope.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// The strings are paths of files inside `dir`, so the two are kept together.
struct Certificates {
  ScratchDir dir;
  std::string ca, otherCA, cert, key;
};

// Records a failure without ending the test and returns false, so that the caller can stop. `argv`
// needs at least two entries, as the failure message reads both.
inline bool runOk(const std::vector<std::string>& argv) {
  auto [status, out] = runCapture(argv);
  EXPECT_EQ(status, 0) << argv[0] << " " << argv[1] << ": " << out;
  return status == 0;
}

// A certificate authority, a server certificate for "localhost" signed by
// it, and a second authority that signed nothing.
inline std::unique_ptr<Certificates> makeCertificates() {
  auto c = std::make_unique<Certificates>();
  auto f = [&](const char* name) { return c->dir.file(name); };
  c->ca = f("ca.crt");
  c->otherCA = f("other-ca.crt");
  c->cert = f("server.crt");
  c->key = f("server.key");
  // Each command that gets these options makes its own new key. With -nodes the key is written
  // unencrypted, so openssl asks for no passphrase.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto caCommand = [&](const std::string& key, const std::string& crt, const std::string& cn) {
    std::vector<std::string> argv = {"openssl", "req", "-x509"};
    argv.insert(argv.end(), ec.begin(), ec.end());
    argv.insert(argv.end(), {"-keyout", key, "-out", crt, "-days", "2", "-subj", "/CN=" + cn, "-addext",
                             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    return argv;
  };
  // On any failed command the result is null, so callers must check it before use.
  if (!runOk(caCommand(f("ca.key"), c->ca, "Verdanel Test CA"))) return nullptr;
  if (!runOk(caCommand(f("other-ca.key"), c->otherCA, "Unrelated Test CA"))) return nullptr;
  // Without -x509 this writes a signing request and not a finished certificate; the authority
  // signs it below.
  std::vector<std::string> csr = {"openssl", "req"};
  csr.insert(csr.end(), ec.begin(), ec.end());
  csr.insert(csr.end(), {"-keyout", c->key, "-out", f("server.csr"), "-subj", "/CN=localhost"});
  if (!runOk(csr)) return nullptr;
  // The extensions are supplied at signing. The DNS entry is the name a client compares with the
  // host it connected to, so tests must connect to "localhost" for the check to pass.
  writeFile(f("server.ext"),
            "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  // Signs with the first authority's key. The second one takes no part, so a client that trusts
  // only `otherCA` has to refuse this certificate.
  if (!runOk({"openssl", "x509", "-req", "-in", f("server.csr"), "-CA", c->ca, "-CAkey", f("ca.key"), "-CAcreateserial",
              "-out", c->cert, "-days", "2", "-extfile", f("server.ext")})) {
    return nullptr;
  }
  return c;
}

// authAttempts fills this by position, so the order of the fields matters; the same holds for
// Delivery.
struct AuthAttempt {
  std::string mechanism, login, password;
  bool tls = false;
};

struct Delivery {
  std::string mailFrom;
  std::vector<std::string> rcptTos;
  std::string content;
};

// One running smtp_server.py and what it recorded.
class MailServer {
 public:
  // Starts the server with `options` after the fixed arguments and waits up to 15 seconds for its
  // ready file, which holds the port.
  MailServer(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {
        kPython, mailtest::mailerTestDir() + "/smtp_server.py", "--ready", dir_.file("ready"), "--out", dir_.path()};
    argv.insert(argv.end(), options.begin(), options.end());
    testing::ChildOptions opts;
    opts.logPath = dir_.file("server.log");
    proc_ = std::make_unique<testing::Child>(argv, std::move(opts));
    bool ready = false;
    testing::eventually(
        [&] {
          ready = std::filesystem::exists(dir_.file("ready"));
          // Waiting also ends when the process has exited, so a server that fails at once does not
          // cost the full time; `ready` tells the two cases apart.
          return ready || !proc_->running();
        },
        std::chrono::seconds(15));
    if (ready) {
      port_ = std::stol(readFile(dir_.file("ready")));
      return;
    }
    // The failure is recorded but nothing is thrown: the object exists and port() gives 0.
    ADD_FAILURE() << "mail server did not start:\n" << readFile(dir_.file("server.log"));
  }
  ~MailServer() { proc_->stop(SIGTERM, 10); }
  MailServer(const MailServer&) = delete;
  MailServer& operator=(const MailServer&) = delete;

  long port() const { return port_; }

  std::vector<AuthAttempt> authAttempts() const {
    std::vector<AuthAttempt> out;
    std::string text = readFile(dir_.file("auth.jsonl"));
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      auto j = nlohmann::json::parse(text.substr(pos, end - pos));
      out.push_back(AuthAttempt{j["mechanism"], j["login"], j["password"], j["tls"]});
      pos = end + 1;
    }
    return out;
  }

  // Reads the files anew on each call, from mail-1.json up to the first missing number. The
  // content is base64 inside the JSON and is decoded here to the bytes received.
  std::vector<Delivery> deliveries() const {
    std::vector<Delivery> out;
    for (int n = 1; std::filesystem::exists(dir_.file("mail-" + std::to_string(n) + ".json")); ++n) {
      auto j = nlohmann::json::parse(readFile(dir_.file("mail-" + std::to_string(n) + ".json")));
      out.push_back(Delivery{j["mail_from"], j["rcpt_tos"], base64Decode(j["content"])});
    }
    return out;
  }

  std::string greetingNames() const { return readFile(dir_.file("ehlo.txt")); }
  // How many connections a server started with --hang has taken.
  std::size_t connections() const {
    const std::string text = readFile(dir_.file("connections.txt"));
    // One line feed is counted per connection.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  std::string log() const { return readFile(dir_.file("server.log")); }

 private:
  // Declared before `proc_` and therefore destroyed after it, since the process writes into this
  // directory.
  ScratchDir dir_;
  std::unique_ptr<testing::Child> proc_;
  long port_ = 0;
};

// The server saw one login: AUTH LOGIN with these credentials, inside TLS.
inline void expectOneLogin(const MailServer& server, const std::string& login, const std::string& password) {
  auto auth = server.authAttempts();
  // Leaves only this helper, before auth[0] is read; the calling test goes on.
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0].mechanism, "LOGIN");
  EXPECT_EQ(auth[0].login, login);
  EXPECT_EQ(auth[0].password, password);
  EXPECT_TRUE(auth[0].tls);
}

}  // namespace verdanel::mailer::mailtest
