#include "settings/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace verdanel::settings {
namespace {

const std::vector<std::string> kNames = {"VERDANEL_DB_DSN", "VERDANEL_ENV", "VERDANEL_SMTP_PASSWORD",
                                         "VERDANEL_SMTP_SENDER"};

std::string describe(const std::vector<Setting>& settings) {
  std::string out;
  for (const Setting& s : settings) out += std::to_string(s.line) + ":" + s.name + "=[" + s.value + "]\n";
  return out;
}

TEST(ParseSettings, AcceptedLines) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"empty file", "", ""},
      {"comments and blank lines", "# a comment\n\n   \n\t# indented comment\n", ""},
      {"bare value", "VERDANEL_ENV=production\n", "1:VERDANEL_ENV=[production]\n"},
      {"no final line feed, CRLF line", "VERDANEL_ENV=staging\r\nVERDANEL_SMTP_PASSWORD=s3cret",
       "1:VERDANEL_ENV=[staging]\n2:VERDANEL_SMTP_PASSWORD=[s3cret]\n"},
      {"indented line, blanks after the value", "  VERDANEL_ENV=production  \n", "1:VERDANEL_ENV=[production]\n"},
      {"empty value", "VERDANEL_ENV=\n", "1:VERDANEL_ENV=[]\n"},
      {"double quotes keep blanks", "VERDANEL_DB_DSN=\"host=db port=5432 \"\n",
       "1:VERDANEL_DB_DSN=[host=db port=5432 ]\n"},
      {"single quotes", "VERDANEL_SMTP_SENDER='Verdanel <no-reply@example.org>'\n",
       "1:VERDANEL_SMTP_SENDER=[Verdanel <no-reply@example.org>]\n"},
      {"nothing is expanded", "VERDANEL_SMTP_PASSWORD=\"$HOME\\n`id`\"\n", "1:VERDANEL_SMTP_PASSWORD=[$HOME\\n`id`]\n"},
      {"the other quote inside", "VERDANEL_SMTP_PASSWORD='say \"hi\"'\n", "1:VERDANEL_SMTP_PASSWORD=[say \"hi\"]\n"},
      {"an = in the value", "VERDANEL_DB_DSN=postgres://u@h/db?sslmode=require\n",
       "1:VERDANEL_DB_DSN=[postgres://u@h/db?sslmode=require]\n"},
      {"a # inside a value is kept", "VERDANEL_SMTP_PASSWORD=a#b\n", "1:VERDANEL_SMTP_PASSWORD=[a#b]\n"},
  };
  for (const auto& c : cases) {
    auto got = parseSettings(c.text, kNames);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(describe(*got), c.want) << c.name;
  }
}

TEST(ParseSettings, RefusedLinesNameTheLineAndNeverTheValue) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"unknown name", "# x\nVERDANEL_ENV=a\nVERDANEL_NOPE=1\n", "line 3: unknown setting VERDANEL_NOPE"},
      {"the config variable itself", "VERDANEL_CONFIG=/tmp/x\n", "line 1: unknown setting VERDANEL_CONFIG"},
      {"lower-case name", "verdanel_env=a\n", "line 1: not a setting; expected NAME=value"},
      {"no =", "VERDANEL_ENV production\n", "line 1: not a setting; expected NAME=value"},
      {"blank before =", "VERDANEL_ENV =production\n", "line 1: not a setting; expected NAME=value"},
      {"a shell command", "export VERDANEL_ENV=production\n", "line 1: not a setting; expected NAME=value"},
      {"duplicate", "VERDANEL_ENV=a\n\nVERDANEL_ENV=b\n", "line 3: VERDANEL_ENV is set twice (first on line 1)"},
      {"unquoted blank", "VERDANEL_SMTP_PASSWORD=top secret\n",
       "line 1: a value with blanks or quotes must be in quotes, \"like this\""},
      {"unclosed quote", "VERDANEL_SMTP_PASSWORD=\"top secret\n", "line 1: the value's closing \" is missing"},
      {"text after the quote", "VERDANEL_SMTP_PASSWORD='top' secret\n", "line 1: text after the value's closing '"},
      {"control character", "VERDANEL_ENV=a\x1b[2Jb\n", "line 1: a control character"},
  };
  for (const auto& c : cases) {
    auto got = parseSettings(c.text, kNames);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    EXPECT_EQ(got.error().message().find("secret"), std::string::npos) << c.name;
  }
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "verdanel-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    rules_.names = kNames;
    rules_.isSecret = [](const Setting& s) {
      return (s.name == "VERDANEL_SMTP_PASSWORD" && !s.value.empty()) ||
             (s.name == "VERDANEL_DB_DSN" && s.value.find("password=") != std::string::npos);
    };
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string write(const std::string& name, const std::string& text, mode_t mode) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  Result<std::optional<SettingsFile>> read(const std::string& path, bool optional = false) {
    return readSettingsFile(path, rules_, optional);
  }

  std::string dir_;
  Rules rules_;
};

TEST_F(SettingsFileTest, ReadsAPrivateFile) {
  std::string path = write("verdanel.env", "VERDANEL_ENV=production\nVERDANEL_SMTP_PASSWORD=pw\n", 0600);
  auto got = read(path);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->path, path);
  ASSERT_NE((*got)->find("VERDANEL_SMTP_PASSWORD"), nullptr);
  EXPECT_EQ((*got)->find("VERDANEL_SMTP_PASSWORD")->value, "pw");
  EXPECT_EQ((*got)->find("VERDANEL_SMTP_SENDER"), nullptr);
}

TEST_F(SettingsFileTest, AWorldReadableFileWithoutASecretIsRead) {
  std::string path = write("verdanel.env", "VERDANEL_ENV=production\nVERDANEL_SMTP_PASSWORD=\n", 0644);
  auto got = read(path);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(describe((*got)->settings), "1:VERDANEL_ENV=[production]\n2:VERDANEL_SMTP_PASSWORD=[]\n");
}

TEST_F(SettingsFileTest, AMissingFileIsNoneOnlyWhenOptional) {
  std::string path = dir_ + "/absent.env";
  auto optional = read(path, true);
  ASSERT_TRUE(optional.ok()) << optional.error().message();
  EXPECT_FALSE(optional->has_value());
  auto required = read(path, false);
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(required.error().message(), "settings file \"" + path + "\": No such file or directory");
}

TEST_F(SettingsFileTest, Refusals) {
  const std::string good = write("good.env", "VERDANEL_ENV=production\n", 0600);
  const std::string link = dir_ + "/link.env";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string fifo = dir_ + "/fifo.env";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string foreign = write("foreign.env", "VERDANEL_ENV=production\n", 0600);
  const bool root = ::geteuid() == 0;
  if (root) { EXPECT_EQ(::chown(foreign.c_str(), 65534, 65534), 0); }

  struct Case {
    const char* name;
    std::string path;
    std::string want;
  } cases[] = {
      {"symbolic link", link, "it is a symbolic link"},
      {"FIFO (opened without waiting for a writer)", fifo, "not a regular file (a FIFO)"},
      {"directory", dir_, "not a regular file (a directory)"},
      {"group-writable", write("gw.env", "VERDANEL_ENV=production\n", 0660),
       "group or others may write it (mode 0660)"},
      {"world-writable", write("ow.env", "VERDANEL_ENV=production\n", 0602),
       "group or others may write it (mode 0602)"},
      {"a readable password", write("pw.env", "VERDANEL_ENV=x\nVERDANEL_SMTP_PASSWORD='p w'\n", 0640),
       "it holds a password (VERDANEL_SMTP_PASSWORD on line 2) and group or others may read it (mode 0640)"},
      {"a readable DSN with a password", write("dsn.env", "VERDANEL_DB_DSN='password=pw host=db'\n", 0604),
       "it holds a password (VERDANEL_DB_DSN on line 1) and group or others may read it (mode 0604)"},
      {"a malformed line", write("bad.env", "VERDANEL_ENV=x\nVERDANEL_ENV=y\n", 0600),
       "line 2: VERDANEL_ENV is set twice (first on line 1)"},
      {"too large", write("big.env", std::string(kMaxFileSize + 1, '#'), 0600), "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    auto got = read(c.path);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), "settings file \"" + c.path + "\": " + c.want) << c.name;
  }
  if (root) {
    auto got = read(foreign);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "settings file \"" + foreign + "\": owned by uid 65534, not by root or the effective user (uid 0)");
  }
}

}  // namespace
}  // namespace verdanel::settings
