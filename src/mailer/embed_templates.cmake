# Writes OUTPUT, a C++ source that holds every *.tmpl file of TEMPLATE_DIR as
# a byte array, addressed by "templates/" and the file name. Run as a build
# step with cmake -P, the project's cmake/ folder on CMAKE_MODULE_PATH.
include(GeneratedSources)

file(GLOB files RELATIVE ${TEMPLATE_DIR} ${TEMPLATE_DIR}/*.tmpl)
list(SORT files)

set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  verdanel_file_bytes(${TEMPLATE_DIR}/${name} bytes size)
  if(size EQUAL 0)
    set(bytes "    0x00,")
  endif()
  string(APPEND arrays "// ${name}\nconst unsigned char file${index}[] = {\n${bytes}\n};\n\n")
  string(APPEND entries "    {\"templates/${name}\", bytesOf(file${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

verdanel_write_if_changed("${OUTPUT}" "// Generated at build time from the files of templates/; do not edit.
#include \"mailer/template_files.hpp\"

namespace verdanel::mailer {
namespace {

[[maybe_unused]] std::string_view bytesOf(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

${arrays}}  // namespace

const std::vector<TemplateFile>& templateFiles() {
  static const std::vector<TemplateFile> files = {
${entries}  };
  return files;
}

}  // namespace verdanel::mailer
")
