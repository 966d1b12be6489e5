// Loading the media companion library from the platform library's folder.
#include "tools/media_calls.h"

#include <dlfcn.h>

#include <mutex>

namespace vmo {

namespace {
constexpr char kCompanionName[] = "libvmoplatform_media.so";
}  // namespace

const MediaCalls* LoadMediaCalls(std::string* error) {
  static std::once_flag once;
  static const MediaCalls* calls = nullptr;
  static std::string why;
  std::call_once(once, [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LoadMediaCalls), &info) == 0 || !info.dli_fname) {
      why = "the platform library's folder is unknown";
      return;
    }
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      why = "the platform library's folder is unknown";
      return;
    }
    path = path.substr(0, slash + 1) + kCompanionName;
    // Kept loaded for the life of the process: windows and readers may live until its end.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* text = ::dlerror();
      why = text ? text : path + " cannot be loaded";
      return;
    }
    auto entry = reinterpret_cast<const MediaCalls* (*)()>(::dlsym(handle, "vmo_media_calls"));
    calls = entry ? entry() : nullptr;
    if (!calls) why = path + " has no media calls";
  });
  if (!calls && error) *error = why;
  return calls;
}

}  // namespace vmo
