// vmo_seg_get_version: the segmentation library's version lines, built once per process.
// Stand-in until the segmentation engine is built: the engine line names no engine yet.
#include <mutex>
#include <string>

#include "tessivo_deps_release.h"
#include "utils/version.h"
#include "vmo_seg.h"

const char* vmo_seg_get_version(void) {
  static std::string text;
  static std::once_flag once;
  std::call_once(once, [] {
    text = std::string("VmoSeg: ") + "3.6.3" + "\nPlatform: " + vmo::version() +
           "\nDependencies: " + TESSIVO_DEPS_RELEASE_TAG + "\nDnnEngine: " + "none";
  });
  return text.c_str();
}
