// Video nodes this user may not open.
#include "avcapture/device_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace avc {

// Finds the video nodes this user is refused: it scans the root's device directory, takes the
// number from each matching name, sorts by that number and asks an access check about each node.
// The root can supply its own check in place of the real one.
int VideoNodeNumber(const std::string& name) {
  // At most 12 characters leaves seven digits after the prefix, so n tops out at 9999999 and
  // cannot overflow an int.
  if (name.rfind("video", 0) != 0 || name.size() == 5 || name.size() > 12) return -1;
  int n = 0;
  for (size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

bool NodeRefused(const fs::path& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // The effective ids decide, as they do for the open the capture makes.
  if (::faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return false;
  return errno == EACCES || errno == EPERM;
}

std::vector<std::string> RefusedVideoNodes(const DeviceRoot& root) {
  std::vector<std::pair<int, fs::path>> nodes;
  std::error_code ec;
  fs::directory_iterator it(root.dev, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const int n = VideoNodeNumber(it->path().filename().string());
    if (n >= 0) nodes.emplace_back(n, it->path());
  }
  // Pairs compare by number first, so video2 comes before video10, which sorting by name would
  // reverse.
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string> refused;
  for (const auto& [n, node] : nodes)
    if (root.refused ? root.refused(node) : NodeRefused(node)) refused.push_back(node.string());
  return refused;
}

}  // namespace avc
