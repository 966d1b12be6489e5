// The engine's cache folder setting.
#include "cache_dir.h"

#include <mutex>

#include "utils/os.h"

namespace vmo::mlcommon {

namespace {
std::mutex gMutex;
std::string gFolder;  // empty: the default
}  // namespace

int SetCacheDir(const std::string& folder) {
  if (folder.empty()) return -1;
  std::lock_guard<std::mutex> lock(gMutex);
  gFolder = folder;
  return 0;
}

int GetCacheDir(std::string& folder) {
  std::lock_guard<std::mutex> lock(gMutex);
  folder = gFolder.empty() ? vmo::os::CacheDir() + "/velmoraml" : gFolder;
  return 0;
}

}  // namespace vmo::mlcommon
