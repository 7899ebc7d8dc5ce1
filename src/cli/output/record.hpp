// The one output path of a record: an ordered list of fields, each with its
// JSON key, its text label and its value, printed either as one JSON object
// (the keys in order) or as text lines "Label: value" (in the order of the
// fields). A field without a label is JSON only, one without a key text only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output/io.hpp"
#include "cli/output/json.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace verdanel::cli {

class Field {
 public:
  Field(std::string key, std::string label, int64_t value);
  Field(std::string key, std::string label, int value) : Field(std::move(key), std::move(label), int64_t{value}) {}
  Field(std::string key, std::string label, bool value);
  // Text from anywhere: in the text in its terminal form, in JSON escaped.
  Field(std::string key, std::string label, std::string_view value);
  Field(std::string key, std::string label, const char* value)
      : Field(std::move(key), std::move(label), std::string_view(value)) {}
  // A time: in JSON to the nanosecond, in the text to the second.
  Field(std::string key, std::string label, const Timestamp& value);
  // A JSON-only value of any shape (a nested record, say).
  Field(std::string key, json::Value value);

  const std::string& key() const { return key_; }
  const std::string& label() const { return label_; }
  const json::Value& json() const { return json_; }
  const std::string& text() const { return text_; }

 private:
  std::string key_;
  std::string label_;
  json::Value json_;
  std::string text_;
};

using Fields = std::vector<Field>;

// How the text lines are laid out.
enum class Layout {
  kAligned,  // the values in one column: "ID:     5", as wide as the longest label plus two
  kPlain,    // "Label: value"
};

// The fields with a key as one JSON object.
json::Value recordJSON(const Fields& fields);

// The record as JSON followed by a line break, or as text: the heading (a
// line of its own, text only, when not empty), then one line per labelled
// field.
Error writeRecord(Writer& out, const Fields& fields, bool json, Layout layout = Layout::kAligned,
                  std::string_view heading = {});

}  // namespace verdanel::cli
