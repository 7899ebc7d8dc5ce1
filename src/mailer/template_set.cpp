/*
 * Splits template texts into named blocks and renders one block at a time through the mustache
 * engine. Parsing fills a map shared by all the texts of a set, where a later text replaces blocks
 * of the same name; execute only reads it, so parsing has to come first. Data values are converted
 * for each rendering, and the flavour given at construction decides whether they are escaped.
 * Failures come back as errors starting with "template: ".
 */
#include "mailer/template_set.hpp"

#include <fnmatch.h>

#include <exception>
#include <variant>

// The engine's own code trips GCC's null-dereference analysis (a false
// positive inside std::vector when its context stack grows).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <kainjow/mustache.hpp>
#pragma GCC diagnostic pop

#include "core/text.hpp"
#include "mailer/template_files.hpp"

namespace verdanel::mailer {

namespace mst = kainjow::mustache;

namespace {

constexpr std::string_view kBlockStart = "{{!block ";
constexpr std::string_view kBlockEnd = "{{!end}}";

Error templateError(const std::string& text) { return Error::make("template: " + text); }

bool isMarkerName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The value as the engine sees it; an empty text must be false, because the
// engine treats every text as true in a section.
mst::data toData(const TemplateValue& v) {
  // Only an empty text and false close a section: the number 0 becomes the text "0" and so counts
  // as true.
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (s->empty()) return mst::data(false);
    return mst::data(*s);
  }
  if (const auto* n = std::get_if<int64_t>(&v)) return mst::data(std::to_string(*n));
  return std::get<bool>(v) ? mst::data(std::string("true")) : mst::data(false);
}

}  // namespace

std::string checkedHref(std::string_view url) {
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    // Browsers drop blanks and control characters inside a scheme
    // ("java\tscript:"), so a URL holding any is not trusted.
    if (b <= 0x20 || b == 0x7f) return "#";
  }
  std::string lower = asciiLower(url.substr(0, 8));
  if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) return std::string(url);
  return "#";
}

Error TemplateSet::parseBuiltIn(const std::string& pattern) {
  // Set before the loop, so that messages name the pattern and not the first file that parse is
  // given.
  if (name_.empty()) name_ = pattern;
  bool matched = false;
  for (const TemplateFile& f : templateFiles()) {
    std::string path(f.path);
    if (fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) != 0) continue;
    matched = true;
    if (Error e = parse(path, f.content)) return e;
  }
  if (!matched) return templateError("pattern matches no built-in file: " + quote(pattern));
  return {};
}

// Reads line by line, either outside a block or inside the one named by current. Blocks gather in
// found and join the set only when the whole text is well formed, so a failed parse leaves blocks_
// as it was. A name repeated within one text is an error.
Error TemplateSet::parse(const std::string& name, std::string_view text) {
  if (name_.empty()) name_ = name;
  std::map<std::string, Block> found;
  std::string current;  // name of the open block, empty outside
  std::string body;
  int startLine = 0;
  int lineNo = 0;
  std::size_t pos = 0;
  bool firstInBlock = true;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++lineNo;
    std::string where = name + ":" + std::to_string(lineNo) + ": ";
    if (current.empty()) {
      // A "{{!end}}" outside a block is skipped here as well, being a comment that does not start
      // a block.
      if (line.empty() || (line.rfind("{{!", 0) == 0 && line.rfind(kBlockStart, 0) != 0)) continue;
      // The size test comes before the last two characters are taken, so that the subtraction
      // cannot wrap. "{{!block a}}" has 12 characters, 11 of them marker, which leaves the name
      // "a".
      if (line.rfind(kBlockStart, 0) != 0 || line.size() < kBlockStart.size() + 2 ||
          line.substr(line.size() - 2) != "}}") {
        return templateError(where + "text outside a block");
      }
      std::string blockName(line.substr(kBlockStart.size(), line.size() - kBlockStart.size() - 2));
      if (!isMarkerName(blockName)) return templateError(where + "bad block name " + quote(blockName));
      if (found.count(blockName) != 0) return templateError(where + "block " + quote(blockName) + " defined twice");
      current = blockName;
      body.clear();
      firstInBlock = true;
      startLine = lineNo;
      continue;
    }
    if (line == kBlockEnd) {
      found[current] = Block{name, body};
      current.clear();
      continue;
    }
    if (line.rfind(kBlockStart, 0) == 0) return templateError(where + "block inside block " + quote(current));
    // The line feed goes before each line but the first, so the last one is dropped. A flag is
    // needed because body is also empty after an empty first line: the lines "" and "a" must give
    // "\na".
    if (!firstInBlock) body += '\n';
    body += line;
    firstInBlock = false;
  }
  if (!current.empty()) {
    return templateError(name + ":" + std::to_string(startLine) + ": block " + quote(current) + " is not closed");
  }
  for (auto& [blockName, block] : found) blocks_[blockName] = std::move(block);
  return {};
}

Result<std::string> TemplateSet::execute(const std::string& block, const TemplateData& data) const {
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return templateError("no block " + quote(block) + " in " + quote(name_));
  const std::string where = it->second.source + ": block " + quote(block) + ": ";
  // The key is refused because the map of checked URLs is stored under it below and would replace
  // the caller's value.
  if (data.count("href") != 0) return templateError(where + "data key \"href\" is reserved");
  // The engine reports its errors through is_valid(), but its containers
  // and streams may still throw; nothing of that may leave the mailer.
  try {
    mst::data view;
    mst::data hrefs;
    for (const auto& [key, value] : data) {
      view.set(key, toData(value));
      // Only texts get an entry. An empty one yields "#" here although it is false under its own
      // key, so a template must test the key itself to skip a link.
      if (const auto* s = std::get_if<std::string>(&value)) hrefs.set(key, mst::data(checkedHref(*s)));
    }
    view.set("href", hrefs);
    mst::mustache tmpl(it->second.text);
    // The engine escapes for HTML by default; plain text needs this pass-through, or "&" would
    // arrive as "&amp;".
    if (flavour_ == Flavour::kText) tmpl.set_custom_escape([](const std::string& s) { return s; });
    if (!tmpl.is_valid()) return templateError(where + tmpl.error_message());
    std::string out = tmpl.render(view);
    // Checked again because rendering can itself set an error, and a partial text must not be
    // returned.
    if (!tmpl.is_valid()) return templateError(where + tmpl.error_message());
    return out;
  } catch (const std::exception& e) { return templateError(where + e.what()); } catch (...) {
    return templateError(where + "unknown failure");
  }
}

}  // namespace verdanel::mailer
