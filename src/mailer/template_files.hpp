// The mail templates built into the program (generated from the files of
// templates/ at build time).
#pragma once

#include <string_view>
#include <vector>

namespace verdanel::mailer {

struct TemplateFile {
  std::string_view path;  // "templates/" and the file name
  std::string_view content;
};

// Every built-in template file, sorted by path.
const std::vector<TemplateFile>& templateFiles();

}  // namespace verdanel::mailer
