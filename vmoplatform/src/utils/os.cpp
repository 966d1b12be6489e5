// Operating-system helpers on Linux.
#include "utils/os.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vmo::os {

// Thin wrappers over POSIX and standard library calls that share no state. CreateDir makes just
// the last folder of a path, so its parents must exist already. ExecutableDir builds on
// ExecutablePath, and the per-user folders are text put together from environment variables by one
// helper.
int CreateDir(const char* path) {
  if (path) ::mkdir(path, 0777);
  return 1;
}

void* AlignedMalloc(unsigned long alignment, unsigned long size) {
  void* p = nullptr;
  // A request for 0 bytes becomes 1, so that null means failure and nothing else.
  if (::posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
  return p;
}

void AlignedFree(void* p) { std::free(p); }

int NameCurThread(const char* name) {
  if (!name) return EINVAL;
  char shortName[16];
  std::strncpy(shortName, name, sizeof shortName - 1);
  // strncpy writes no terminator when the name fills the 15 characters.
  shortName[sizeof shortName - 1] = '\0';
  return ::pthread_setname_np(::pthread_self(), shortName);
}

bool folderExists(const char* path) {
  struct stat st {};
  return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const char* path) {
  if (!path) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

std::string ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string ExecutableDir() {
  std::string exe = ExecutablePath();
  return exe.empty() ? exe : std::filesystem::path(exe).parent_path().string();
}

namespace {
std::string xdgFolder(const char* var, const char* fallbackUnderHome) {
  const char* v = std::getenv(var);
  if (v && v[0] == '/') return v;  // the XDG rules ignore relative values
  const char* home = std::getenv("HOME");
  // With neither variable set, CacheDir() gives /tmp/.cache/Tessivo.
  return std::string(home && *home ? home : "/tmp") + "/" + fallbackUnderHome;
}
}  // namespace

std::string DataDir() { return xdgFolder("XDG_DATA_HOME", ".local/share") + "/Tessivo"; }
std::string CacheDir() { return xdgFolder("XDG_CACHE_HOME", ".cache") + "/Tessivo"; }
std::string LogDir() { return xdgFolder("XDG_STATE_HOME", ".local/state") + "/Tessivo/logs"; }

}  // namespace vmo::os
