// USB device ids from sysfs: /sys/bus/usb/devices/*/idVendor and idProduct.
#include "usb/usb_devices.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace usb {

namespace {

// sysfs id attributes are five bytes; anything much longer is not one.
constexpr std::streamsize kMaxAttrBytes = 64;

// A file shorter than the buffer sets the stream's fail bit, which is expected here: gcount()
// tells how many bytes arrived, and the text is cut to that.
std::optional<std::string> readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxAttrBytes, '\0');
  in.read(text.data(), kMaxAttrBytes);
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only one newline is dropped, so "046d\n\n" still has five characters and is refused. "0AD3"
// builds up as 0, 10, 173, 2771 (0x0ad3); four digits reach at most 0xffff, so the final cast
// loses nothing.
std::optional<uint16_t> ParseIdText(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  if (t.size() != 4) return std::nullopt;
  unsigned value = 0;
  for (char c : t) {
    int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return static_cast<uint16_t>(value);
}

std::optional<DeviceIds> ReadDeviceIds(const fs::path& dir) {
  auto vid = readSmallFile(dir / "idVendor");
  auto pid = readSmallFile(dir / "idProduct");
  if (!vid || !pid) return std::nullopt;
  auto v = ParseIdText(*vid);
  auto p = ParseIdText(*pid);
  if (!v || !p) return std::nullopt;
  return DeviceIds{*v, *p};
}

std::optional<DeviceIds> FindDeviceIdsAbove(const fs::path& sysRoot, const fs::path& dir) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(sysRoot, ec);
  if (ec) return std::nullopt;
  // Resolving symlinks first makes parent_path() climb the real device tree instead of the folder
  // holding the link. Trailing parts that do not exist are accepted.
  fs::path cur = fs::weakly_canonical(dir, ec);
  if (ec) return std::nullopt;
  // Stay inside the root: a symlink in a fixture or a bind mount must not lead elsewhere.
  auto inside = [&](const fs::path& p) {
    // With root /sys, /sys/devices/x gives "devices/x" and / gives "..". The root itself gives "."
    // and counts as inside, so the loop tests for it separately.
    auto rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
  };
  for (int depth = 0; depth < 32 && inside(cur) && cur != root; ++depth) {
    if (auto ids = ReadDeviceIds(cur)) return ids;
    cur = cur.parent_path();
  }
  return std::nullopt;
}

bool ScanDevices(const fs::path& sysRoot, std::vector<Device>& out) {
  out.clear();
  fs::path bus = sysRoot / "bus" / "usb" / "devices";
  std::error_code ec;
  fs::directory_iterator it(bus, ec);
  // Only a missing folder counts as an empty bus; any other error, such as a plain file in its
  // place, is a failure.
  if (ec) return ec == std::errc::no_such_file_or_directory;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const fs::path& entry = it->path();
    // Interface entries such as "1-2:1.0" carry no idVendor, so they drop out here.
    if (auto ids = ReadDeviceIds(entry)) out.push_back({entry.filename().string(), *ids});
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check and the error is caught here.
  if (ec) return false;
  // Directory order is unspecified. Names compare as text, so "1-10" comes before "1-2".
  std::sort(out.begin(), out.end(), [](const Device& a, const Device& b) { return a.sysName < b.sysName; });
  return true;
}

}  // namespace usb
