// The XML property lists of the camera store: read with size and depth limits, written to a
// temporary file that is synced and renamed over the old one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Zorvid {

struct PlistValue {
  enum class Kind { Dictionary, Array, String, Integer, Other };
  Kind kind = Kind::Other;
  std::string string;
  int64_t integer = 0;
  std::vector<std::pair<std::string, PlistValue>> entries;  // file order
  std::vector<PlistValue> items;

  static PlistValue dictionary() { return PlistValue{Kind::Dictionary, {}, 0, {}, {}}; }
  static PlistValue array() { return PlistValue{Kind::Array, {}, 0, {}, {}}; }
  static PlistValue text(std::string s) { return PlistValue{Kind::String, std::move(s), 0, {}, {}}; }
  static PlistValue number(int64_t v) { return PlistValue{Kind::Integer, {}, v, {}, {}}; }

  const PlistValue* find(const std::string& key) const;
  // Sets or replaces a dictionary entry.
  void set(const std::string& key, PlistValue value);
  bool erase(const std::string& key);
};

namespace PropertyList {

// Files above this size are not read.
constexpr uint64_t kMaxFileBytes = 4u << 20;

// The root value; nullopt when the file is missing, or (with the reason in `problem`) when it is
// not a regular file, too large or not a property list. Never blocks on a FIFO or device.
std::optional<PlistValue> read(const std::string& path, std::string* problem = nullptr);
// Writes atomically; false (the old file untouched) on any failure, and for a text (key or string)
// that XML 1.0 cannot hold: control characters or bytes that are not UTF-8.
bool write(const std::string& path, const PlistValue& root);
// Whether XML 1.0 can hold this text as it is.
bool isText(const std::string& utf8);

}  // namespace PropertyList
}  // namespace Zorvid
