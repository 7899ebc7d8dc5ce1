/*
 * Turns a list of fields into one JSON object or into labelled text lines. Each field prepares its
 * JSON value and its text when it is built, so writing only picks one of the two and keeps the
 * list's order.
 */
#include "cli/output/record.hpp"

#include "cli/output/align.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

Field::Field(std::string key, std::string label, int64_t value)
    : key_(std::move(key)), label_(std::move(label)), json_(value), text_(std::to_string(value)) {}

Field::Field(std::string key, std::string label, bool value)
    : key_(std::move(key)), label_(std::move(label)), json_(value), text_(value ? "true" : "false") {}

Field::Field(std::string key, std::string label, std::string_view value)
    : key_(std::move(key)), label_(std::move(label)), json_(std::string(value)), text_(terminalText(value)) {}

Field::Field(std::string key, std::string label, const Timestamp& value)
    : key_(std::move(key)), label_(std::move(label)), json_(value), text_(value.rfc3339Seconds()) {}

// The label and text stay empty, which makes writeRecord skip the field in text output.
Field::Field(std::string key, json::Value value) : key_(std::move(key)), json_(std::move(value)) {}

json::Value recordJSON(const Fields& fields) {
  json::Object o;
  o.reserve(fields.size());
  for (const Field& f : fields) {
    // Keys are not compared: two fields with the same key both appear in the object.
    if (!f.key().empty()) o.emplace_back(f.key(), f.json());
  }
  return o;
}

Error writeRecord(Writer& out, const Fields& fields, bool json, Layout layout, std::string_view heading) {
  if (json) return writeJSON(out, recordJSON(fields));
  std::string text;
  if (!heading.empty()) text.append(heading).append("\n");
  for (const Field& f : fields) {
    if (f.label().empty()) continue;
    // The tab marks where the aligner splits label from value; the plain layout puts one blank
    // there instead.
    text.append(f.label()).append(layout == Layout::kAligned ? ":\t" : ": ").append(f.text()).append("\n");
  }
  // The heading has no tab: it stays outside the aligned column.
  if (layout == Layout::kPlain) return out.write(text);
  ColumnAligner lines(out);
  lines.write(text);
  return lines.flush();
}

}  // namespace verdanel::cli
