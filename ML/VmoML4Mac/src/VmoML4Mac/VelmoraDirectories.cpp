// The folders a host may use for temporary and log files, in the XDG layout.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "VmoML4Mac/DnnSeg.h"

namespace vmo::coreml {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Copies the path's bytes without a terminator; a path that would not leave room for one in a
// zero-filled buffer of kVelmoraDirectoryBufferSize bytes is not written at all.
void copyPath(const std::string& path, char* dst) {
  if (path.size() >= kVelmoraDirectoryBufferSize) return;
  std::memcpy(dst, path.data(), path.size());
}

std::string homeFolder() {
  std::string home = environment("HOME");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return home;
}

std::string programName() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.filename().string();
}

}  // namespace

void getVelmoraTempDirectory(char* dst) {
  if (!dst) return;
  std::string path = environment("TMPDIR");
  if (path.empty()) path = "/tmp";
  if (path.back() != '/') path += '/';
  copyPath(path, dst);
}

void getVelmoraLogDirectory(char* dst) {
  if (!dst) return;
  // XDG asks to ignore a relative XDG_STATE_HOME.
  std::string state = environment("XDG_STATE_HOME");
  if (state.empty() || state.front() != '/') state = homeFolder() + "/.local/state";
  copyPath(state + "/" + programName() + "/logs", dst);
}

}  // namespace vmo::coreml
