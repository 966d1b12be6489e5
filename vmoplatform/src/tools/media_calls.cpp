// Loading the companion libraries from the platform library's folder.
#include "tools/media_calls.h"

#include <dlfcn.h>

#include <mutex>

namespace vmo {

namespace {

// The companion's table, from its one export; null with the reason in `why`.
const void* LoadCompanion(const char* file, const char* entry, std::string& why) {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LoadCompanion), &info) == 0 || !info.dli_fname) {
    why = "the platform library's folder is unknown";
    return nullptr;
  }
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    why = "the platform library's folder is unknown";
    return nullptr;
  }
  path = path.substr(0, slash + 1) + file;
  // Kept loaded for the life of the process: windows, readers and pictures may live until its end.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = ::dlerror();
    why = text ? text : path + " cannot be loaded";
    return nullptr;
  }
  auto table = reinterpret_cast<const void* (*)()>(::dlsym(handle, entry));
  const void* calls = table ? table() : nullptr;
  if (!calls) why = path + " has no " + entry;
  return calls;
}

template <typename Calls>
const Calls* Load(const char* file, const char* entry, std::once_flag& once, const Calls*& calls, std::string& why,
                  std::string* error) {
  std::call_once(once, [&] { calls = static_cast<const Calls*>(LoadCompanion(file, entry, why)); });
  if (!calls && error) *error = why;
  return calls;
}

}  // namespace

const MediaCalls* LoadMediaCalls(std::string* error) {
  static std::once_flag once;
  static const MediaCalls* calls = nullptr;
  static std::string why;
  return Load("libvmoplatform_media.so", "vmo_media_calls", once, calls, why, error);
}

const ImageFileCalls* LoadImageFileCalls(std::string* error) {
  static std::once_flag once;
  static const ImageFileCalls* calls = nullptr;
  static std::string why;
  return Load("libvmoplatform_images.so", "vmo_image_file_calls", once, calls, why, error);
}

}  // namespace vmo
