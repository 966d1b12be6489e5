// Per-user folder of service sockets.
#include "xpc/service_path.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace xpc {

namespace {

// Works out where a named service's socket lives, inside a folder private to the current user.
// ServiceSocketPath vets the name, then asks RuntimeDir for the folder, which is created if
// missing and checked on each call. A failure travels up as an empty string, with its reason put
// in `why` when the caller passed one.
bool failWithReason(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

// The folder must be a real directory of ours that nobody else can enter.
bool checkPrivateDir(const std::string& dir, std::string* why) {
  struct stat st {};
  // lstat looks at a symlink itself, so a link to a proper folder fails the directory test below.
  if (::lstat(dir.c_str(), &st) != 0) return failWithReason(why, dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return failWithReason(why, dir + " is not a folder");
  if (st.st_uid != ::getuid()) return failWithReason(why, dir + " belongs to another user");
  // Any group or other bit refuses the folder: 0700 & 077 is 0, while 0750 & 077 leaves 050.
  if ((st.st_mode & 077) != 0) return failWithReason(why, dir + " is open to other users");
  return true;
}

bool ensurePrivateDir(const std::string& dir, std::string* why) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failWithReason(why, dir + ": " + std::strerror(errno));
  return checkPrivateDir(dir, why);
}

}  // namespace

std::string RuntimeDir(std::string* why) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  // A relative value is ignored like an unset one, and the folder goes under /tmp.
  if (xdg && xdg[0] == '/') {
    // The base belongs to the session; only our own subfolder must be private.
    struct stat st {};
    if (::stat(xdg, &st) != 0 || !S_ISDIR(st.st_mode)) {
      failWithReason(why, std::string(xdg) + " is not a folder");
      return {};
    }
    dir = std::string(xdg) + "/zorvid";
  } else {
    dir = "/tmp/zorvid-" + std::to_string(::getuid());
  }
  if (!ensurePrivateDir(dir, why)) return {};
  return dir;
}

std::string ServiceSocketPath(const std::string& serviceName, std::string* why) {
  if (serviceName.empty() || serviceName == "." || serviceName == ".." ||
      serviceName.find('/') != std::string::npos || serviceName.find('\0') != std::string::npos) {
    failWithReason(why, "bad service name");
    return {};
  }
  std::string dir = RuntimeDir(why);
  if (dir.empty()) return {};
  std::string path = dir + "/" + serviceName;
  // The >= leaves room for the ending NUL: with Linux's 108-byte sun_path, 107 characters fit and
  // 108 do not.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    failWithReason(why, "socket path too long: " + path);
    return {};
  }
  return path;
}

}  // namespace xpc
