// The assistant's camera store.
#include "TQAssistantHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "AssistantProtocol.h"
#include "PropertyList.h"
#include "WideText.h"
#include "zorvid/logger.h"
#include "zorvid/utils.h"

using Zorvid::PlistValue;
namespace PropertyList = Zorvid::PropertyList;

namespace {

// Keeps the cameras in one property list: a dictionary from device path to a description and a
// list of formats. There is no cache: every query reads the file again, and every change reads it
// all, edits the tree and writes it all back. Two overlapping changes would therefore lose one of
// them, so callers have to run them one at a time. All of them load through storedCameras, which
// turns a missing or unusable store into an empty dictionary.
constexpr char kStoreFolder[] = "Tessivo";
constexpr char kStoreFile[] = "assistantConfig.plist";

// $XDG_DATA_HOME, or ~/.local/share.
std::string dataHome() {
  // A relative value is ignored, as the XDG base directory specification asks; otherwise the store
  // would depend on the working directory.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] == '/' ? home : "") + "/.local/share";
}

// Keeps a store that cannot be read out of the way under a name of its own, so the next write
// does not replace what may still be recovered by hand.
void moveAside(const std::string& path, const std::string& problem) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::string aside = path + ".corrupt-" + stamp;
  // The stamp has a resolution of one second, so a second bad store within it gets "-1" appended,
  // the next "-2", rather than replacing the first.
  for (int n = 1; ::access(aside.c_str(), F_OK) == 0 && n < 1000; ++n) aside = path + ".corrupt-" + stamp + "-" + std::to_string(n);
  if (::rename(path.c_str(), aside.c_str()) == 0)
    Zorvid::Logger::log("ERROR: the camera store ", path, " ", problem, "; moved aside to ", aside, " and started empty");
  else
    Zorvid::Logger::log("ERROR: the camera store ", path, " ", problem, " and cannot be moved aside: ", std::strerror(errno));
}

// Even a plain query such as camerasCount can rename the file, since a bad store is moved aside on
// whichever read finds it.
PlistValue storedCameras() {
  const std::string path = TQAssistantHelper::storePath();
  std::string problem;
  auto root = PropertyList::read(path, &problem);
  // A list that is valid but has, say, an array at the top counts as unusable too, because cameras
  // are looked up by key.
  if (root && root->kind != PlistValue::Kind::Dictionary) problem = "holds no dictionary";
  if (!problem.empty()) moveAside(path, problem);
  // A missing file arrives here with no root and an empty `problem`: it is not moved or logged,
  // just taken as no cameras.
  if (!root || !problem.empty()) return PlistValue::dictionary();
  return *root;
}

// Integers that do not fit 32 bits read as 0, like a missing value.
int32_t int32Of(const PlistValue* v) {
  if (!v || v->kind != PlistValue::Kind::Integer || v->integer < INT32_MIN || v->integer > INT32_MAX) return 0;
  return static_cast<int32_t>(v->integer);
}

std::string stringOf(const PlistValue* v) { return v && v->kind == PlistValue::Kind::String ? v->string : std::string(); }

// The number of a key: the key without every occurrence of the prefix, read like the C library's
// integer conversion (leading blanks, a sign, digits; 0 without digits), saturated to 32 bits.
int64_t devicePathNumber(const std::string& key) {
  std::string rest = Zorvid::replace(key, Zorvid::kDevicePathPrefix, "");
  size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
  int64_t value = 0;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    value = value * 10 + (rest[i] - '0');
    // Clamping after each digit keeps `value` far from 64-bit overflow however long the key is.
    // For 99999999999 the tenth digit gives 9999999999, cut to 2147483647, and the eleventh is cut
    // again. Negative numbers may reach 2147483648, so they end at INT32_MIN.
    if (value > INT32_MAX) value = INT32_MAX + int64_t{negative ? 1 : 0};
  }
  return negative ? -value : value;
}

}  // namespace

std::string TQAssistantHelper::storePath() {
  std::filesystem::path dir = std::filesystem::path(dataHome()) / kStoreFolder;
  std::error_code ec;
  // symlink_status does not follow links, so a link in the folder's place counts as existing even
  // if its target is absent. Errors are dropped here; a folder that could not be made shows up
  // when the store is written.
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) std::filesystem::create_directories(dir, ec);
  return (dir / kStoreFile).string();
}

bool TQAssistantHelper::storeCamera(const std::string& path, const std::wstring& description,
                                    const std::vector<Zorvid::VideoFormat>& formats) {
  PlistValue entry = PlistValue::dictionary();
  entry.set("description", PlistValue::text(Zorvid::utf8FromWide(description)));
  PlistValue list = PlistValue::array();
  for (const auto& f : formats) {
    PlistValue d = PlistValue::dictionary();
    d.set("format", PlistValue::text(Zorvid::VideoFormat::stringFromFourcc(f.fourcc())));
    d.set("width", PlistValue::number(f.width()));
    d.set("height", PlistValue::number(f.height()));
    // Of the frame rates only the minimum is stored, so loadCameras gives each format a list of
    // exactly one rate.
    d.set("fps", PlistValue::text(f.minimumFrameRate().toString()));
    list.items.push_back(std::move(d));
  }
  entry.set("formats", std::move(list));
  PlistValue root = storedCameras();
  // A camera already stored under this path is replaced whole, formats included, and keeps its
  // place in the file.
  root.set(path, std::move(entry));
  return PropertyList::write(storePath(), root);
}

bool TQAssistantHelper::removeCamera(const std::string& path) {
  PlistValue root = storedCameras();
  root.erase(path);
  // The result tells whether the write succeeded, not whether the camera was there; an unknown
  // path still rewrites the store.
  return PropertyList::write(storePath(), root);
}

std::vector<AssistantStoredDevice> TQAssistantHelper::loadCameras() {
  std::vector<AssistantStoredDevice> devices;
  PlistValue root = storedCameras();
  for (const auto& [key, value] : root.entries) {
    // An entry of another kind is passed over, so one odd value does not cost the other cameras.
    if (value.kind != PlistValue::Kind::Dictionary) continue;
    AssistantStoredDevice device;
    device.path = key;
    if (const PlistValue* formats = value.find("formats"); formats && formats->kind == PlistValue::Kind::Array) {
      for (const PlistValue& f : formats->items) {
        if (f.kind != PlistValue::Kind::Dictionary) continue;
        // Missing or mistyped fields do not drop the format: a width stored as a string becomes 0,
        // and a missing fourcc or rate is converted from an empty string.
        device.formats.emplace_back(Zorvid::VideoFormat::fourccFromString(stringOf(f.find("format"))), int32Of(f.find("width")),
                                    int32Of(f.find("height")),
                                    std::vector<Zorvid::Fraction>{Zorvid::Fraction(stringOf(f.find("fps")))});
      }
    }
    device.description = Zorvid::wideFromUtf8(stringOf(value.find("description")));
    devices.push_back(std::move(device));
  }
  return devices;
}

// Counts the entries as stored, including those loadCameras passes over.
int32_t TQAssistantHelper::camerasCount() { return static_cast<int32_t>(storedCameras().entries.size()); }

bool TQAssistantHelper::cameraExists(const std::string& path) { return storedCameras().find(path) != nullptr; }

// Takes one more than the highest number in use, counting live devices that may not be in the
// store. Numbers 0 and 5 give 6, so gaps are not filled; with no keys at all the result is 0.
// Nothing is reserved: until the new path is stored or passed in as live, another call returns the
// same one.
std::string TQAssistantHelper::createDevicePath(const std::vector<std::string>& livePaths) {
  bool any = false;
  int64_t highest = 0;
  auto consider = [&](const std::string& key) {
    int64_t n = devicePathNumber(key);
    // `any` lets the first key set the maximum even when its number is negative, which a start
    // value of 0 would hide.
    if (!any || n > highest) highest = n;
    any = true;
  };
  for (const auto& e : storedCameras().entries) consider(e.first);
  for (const auto& p : livePaths) consider(p);
  return std::string(Zorvid::kDevicePathPrefix) + std::to_string(any ? highest + 1 : 0);
}
