// The extraction library's C interface: extractor life cycle, logging start, camera query, version.
#include <memory>
#include <mutex>
#include <string>

#include "ApiBoundary.h"
#include "ExtractorSeams.h"
#include "VmoExtractor.h"
#include "cameras/CameraDevice.h"
#include "tessivo_deps_release.h"
#include "utils/log.h"
#include "utils/version.h"
#include "vmo_api.h"
#include "vmo_seg.h"
#include "vmolog.h"

using vmo::api::Guard;
using vmo::api::GuardVoid;

namespace {
// Creates, destroys and resets extractors and answers the library-wide queries for camera name and
// version. Creation runs the constructor and Init, and hands the object out only once it has both
// an engine and a camera; otherwise Discard stops and frees it. Destroy and reset both rely on the
// extractor's stop sequence, which reports when frames are still lent. The two text queries return
// pointers into strings held at namespace scope, so callers read that memory but never free it.
vmo::logapi::Logger gVelmoraLog("velmora_api");

// The name the last successful camera query found.
std::string gQueriedCamera;
// Built once by the first vmo_api_get_full_version.
std::string gFullVersion;
std::once_flag gFullVersionOnce;

VmoExtractor* Impl(::VmoExtractor* handle) { return handle; }

// Frees an extractor that create could not finish; nobody else has seen it.
void Discard(std::unique_ptr<VmoExtractor>& extractor) {
  // Empty when the constructor itself failed, so there is nothing to stop.
  if (!extractor) return;
  if (extractor->PrepareDestroy()) {
    extractor.reset();
  } else {
    (void)extractor.release();  // a lent frame cannot exist here; never free under a holder
  }
}

}  // namespace

extern "C" VMO_API ::VmoExtractor* vmo_extractor_create(const char* options) {
  // Declared outside the lambda so that a half-built extractor outlives a failed Guard call and
  // can still be stopped by Discard.
  std::unique_ptr<VmoExtractor> extractor;
  ::VmoExtractor* result = Guard("vmo_extractor_create", static_cast<::VmoExtractor*>(nullptr), [&] {
    extractor = std::make_unique<VmoExtractor>();
    extractor->Init(options);
    if (!extractor->HasEngineAndCamera()) return static_cast<::VmoExtractor*>(nullptr);
    // Release is the last step: from here the caller owns the object, and the unique_ptr is empty.
    return reinterpret_cast<::VmoExtractor*>(extractor.release());
  });
  if (!result) GuardVoid("vmo_extractor_create", [&] { Discard(extractor); });
  return result;
}

// A refusal leaves the handle valid, so the caller can give its frames back and call again.
extern "C" VMO_API void vmo_extractor_destroy(::VmoExtractor* handle) {
  if (!handle) return;
  GuardVoid("vmo_extractor_destroy", [&] {
    VmoExtractor* e = Impl(handle);
    if (e->state() == VmoExtractor::kStopping) {
      VMOLOG(gVelmoraLog, 5, "Wait for Stop functions before destroying extractor");
      return;
    }
    // Tested before PrepareDestroy because that call stops the workers and drops the engine; a
    // destroy refused here leaves a running extractor running.
    if (e->AnyFrameLent()) {
      VMOLOG(gVelmoraLog, 5, "Please release all the frames before destroying extractor");
      return;
    }
    // A frame lent or a stop begun since the checks above keeps the extractor alive.
    if (!e->PrepareDestroy()) return;
    delete e;
  });
}

extern "C" VMO_API int32_t vmo_extractor_reset(::VmoExtractor* handle, const char* options) {
  if (!handle) {
    VMOLOG(gVelmoraLog, 4, "Can not reset nullptr extractor");
    return 1;
  }
  return Guard("vmo_extractor_reset", int32_t{1}, [&] {
    VmoExtractor* e = Impl(handle);
    // Init may run only after a complete stop. With a frame still lent the engine is already gone
    // but the pool is kept, so the call returns 1; once the frames are back, another reset can
    // start the extractor.
    if (e->StopExtractor() == VmoExtractor::kStopDone) e->Init(options);
    // Init's return value is not enough: it also returns 0 when no engine could be made or the
    // output file could not be opened.
    if (e->HasEngineAndCamera()) return int32_t{0};
    VMOLOG(gVelmoraLog, 4, "Unknown error");
    return int32_t{1};
  });
}

extern "C" VMO_API int32_t vmo_extractor_init_logging(const char* path) {
  if (!path) return -1;
  return Guard("vmo_extractor_init_logging", int32_t{-1}, [&] {
    vmo::log::InitLogging(path);
    vmo::log::SetSeverityAll(vmo::log::severity_level::debug);
    vmo::log::LogToStdout(vmo::log::severity_level::info);
    return int32_t{0};
  });
}

// The path is ignored and nothing is stored; the result is true whatever is passed.
extern "C" VMO_API bool vmo_extractor_set_cache_dir(const char* /*path*/) {
  VMOLOG(gVelmoraLog, 3, "vmo_extractor_set_cache_dir is obsolte!");
  return true;
}

// A failed query keeps the name found earlier, or the empty string if there was none. The pointer
// holds until the next successful query replaces the string.
extern "C" VMO_API const char* vmo_api_query_camera(void) {
  Guard("vmo_api_query_camera", 0, [&] {
    vmo::CameraDevice device;
    if (device.QueryCamera(vmo::ExtractorPluginFolder()) == 0) {
      wchar_t name[100] = {};
      device.getName(name, 100);
      name[99] = L'\0';
      std::string narrow;
      for (const wchar_t* p = name; *p != L'\0'; ++p) {
        // Keeps the low 8 bits of each character: U+00E9 becomes byte 0xE9, while U+0141 becomes
        // 0x41, the letter A.
        narrow.push_back(static_cast<char>(static_cast<unsigned>(*p) & 0xffu));
      }
      device.close();
      gQueriedCamera = std::move(narrow);
    }
    return 0;
  });
  return gQueriedCamera.c_str();
}

extern "C" VMO_API const char* vmo_api_get_full_version(void) {
  Guard("vmo_api_get_full_version", 0, [] {
    // If building the text throws, call_once does not count the attempt, so the next call tries
    // again.
    std::call_once(gFullVersionOnce, [] {
      std::string text = "VelmoraApi: ";
      text += "3.2.2";
      text += "\nPlatform: ";
      text += vmo::version();
      text += "\nDependencies: ";
      text += TESSIVO_DEPS_RELEASE_TAG;
      text += "\n";
      text += vmo_seg_get_version();
      // Assigned in one move after all parts are joined, so an interrupted build leaves no partial
      // text behind.
      gFullVersion = std::move(text);
    });
    return 0;
  });
  return gFullVersion.c_str();
}
