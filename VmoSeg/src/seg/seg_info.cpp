// Library information and settings: version text, engine mode, logging, kernel cache folder,
// the image logger's segmented view and image files.
#include <opencv2/core.hpp>
#include <opencv2/core/utils/filesystem.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <mutex>

#include "cache_dir.h"
#include "engine_version.h"
#include "seg/buffer_view.h"
#include "seg/cache_folder.h"
#include "seg/seg_guard.h"
#include "seg/seg_handle.h"
#include "tessivo_deps_release.h"
#include "tools/image_writer.h"
#include "utils/version.h"
#include "vmo_seg.h"

// Exported by the image library's core but declared only for its own build.
namespace cv::utils::fs {
// Must match the exported symbol exactly, since there is no header here for the compiler to check
// it against.
cv::String getCacheDirectory(const char* sub_directory_name, const char* configuration_name);
}

namespace {

vmo::logapi::Logger gSegInfoLog("VmoSeg");

constexpr const char* kVersion = "3.6.3";

// Starts at 1, the only mode in which Segmented tints the background. It is atomic because one
// thread may step the mode while another is drawing.
std::atomic<int> gImageLoggerMode{1};
std::mutex gSegmentedViewLock;  // the work image below
// Kept between calls so that pictures of one size reuse its storage; to be touched only under the
// lock above.
cv::Mat gSegmentedView;

// The null test on the platform text matters, because building a std::string from a null pointer
// is undefined. The release tag is joined to the literal before it at compile time, so that macro
// has to be a string literal.
std::string BuildVersion() {
  std::string text = std::string("VmoSeg: ") + kVersion + "\n";
  const char* platform = vmo::version();
  text += std::string("Platform: ") + (platform ? platform : "") + "\n";
  text += "Dependencies: " TESSIVO_DEPS_RELEASE_TAG;
  text += "\nDnnEngine: " + vmo::neuron::GetEngineVersion();
  return text;
}

bool CheckHandle(const VmoSeg* h) {
  if (h) return true;
  VMOLOG(gSegInfoLog, 4, "ERROR: Invalid VmoSeg pointer.");
  return false;
}

// Image and output are checked first and alpha only in mode 1, so in modes 0 and 2 a missing or
// wrongly sized alpha does not fail the call.
int32_t Segmented(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out) {
  const char* fn = "vmo_seg_image_logger_get_segmented";
  cv::Mat img, dst;
  // Each record is checked against its own size; the conditionals keep a null pointer from being
  // dereferenced while the arguments are built.
  if (!vmoseg::CheckedView(image, image ? image->height : 0, image ? image->width : 0, 3, fn, "image", img) ||
      !vmoseg::CheckedView(out, out ? out->height : 0, out ? out->width : 0, 4, fn, "output", dst))
    return -1;
  // Equal sizes keep cvtColor writing into the caller's memory: for a destination of another size
  // it would allocate a new matrix and leave the buffer unchanged.
  if (dst.size() != img.size()) {
    VMOLOG(gSegInfoLog, 4, "ERROR: " << fn << ": output " << dst.cols << "x" << dst.rows << " differs from image "
                              << img.cols << "x" << img.rows);
    return -1;
  }
  // Output pixels are wider than input pixels, so a shared buffer would be overwritten ahead of
  // the read: output pixel 0 takes bytes 0 to 3, and byte 3 is the start of input pixel 1.
  if (vmoseg::Overlaps(img, dst)) img = img.clone();
  // Modes 0 and 2 both give the plain picture with a fourth channel of 255.
  if (gImageLoggerMode.load() != 1) {
    cv::cvtColor(img, dst, cv::COLOR_BGR2BGRA);
    return 0;
  }
  cv::Mat a;
  if (!vmoseg::CheckedView(alpha, alpha ? alpha->height : 0, alpha ? alpha->width : 0, 1, fn, "alpha", a)) return -1;
  if (a.size() != img.size()) {
    VMOLOG(gSegInfoLog, 4, "ERROR: " << fn << ": alpha " << a.cols << "x" << a.rows << " differs from image " << img.cols
                              << "x" << img.rows);
    return -1;
  }
  // Held up to the return, because the last conversion still reads the shared work image.
  std::lock_guard<std::mutex> lock(gSegmentedViewLock);
  // Background halved and tinted green; the person (alpha above 0) keeps its colour.
  img.convertTo(gSegmentedView, CV_8U, 0.5);
  // A background pixel (100, 100, 100) is halved to 50 and ends as (50, 177, 50).
  cv::add(gSegmentedView, cv::Scalar(0, 127, 0), gSegmentedView);
  // The alpha serves as a yes or no mask: a value of 1 restores the full picture colour just as
  // 255 does, so edges are hard.
  img.copyTo(gSegmentedView, a);
  cv::cvtColor(gSegmentedView, dst, cv::COLOR_BGR2BGRA);
  return 0;
}

}  // namespace

extern "C" const char* vmo_seg_get_version(void) {
  // Callers append the text without a check, so a failed build (memory) still answers a text.
  return vmoseg::Guarded("vmo_seg_get_version", "VmoSeg: 3.6.3", [] {
    // The returned pointer stays valid because the string is static. If building it throws, the
    // static stays unset and the next call tries again.
    static const std::string text = BuildVersion();  // built once, even when first asked concurrently
    return text.c_str();
  });
}

extern "C" int32_t vmo_seg_get_mode(VmoSeg* handle, int32_t* mode) {
  return vmoseg::Guarded("vmo_seg_get_mode", -1, [&] {
    if (!CheckHandle(handle)) return -1;
    if (!mode) {
      VMOLOG(gSegInfoLog, 4, "ERROR: vmo_seg_get_mode: no mode to write");
      return -1;
    }
    vmo::ml::LucivorMode m = vmo::ml::LUCIVOR_MODE_DEFAULT;
    // Modes other than FAST and QUALITY are reported as 0. If this call throws, the caller's value
    // is left as it was and the answer is -1.
    handle->engine->GetMode(m);
    *mode = (m == vmo::ml::LUCIVOR_MODE_FAST || m == vmo::ml::LUCIVOR_MODE_QUALITY) ? static_cast<int32_t>(m) : 0;
    return 0;
  });
}

extern "C" int32_t vmo_seg_set_mode(VmoSeg* handle, int32_t mode) {
  return vmoseg::Guarded("vmo_seg_set_mode", -1, [&] {
    if (!CheckHandle(handle)) return -1;
    VMOLOG(gSegInfoLog, 2, "Switch to MODE " << mode);
    // Requests outside 1 to 3 are not refused but become mode 0: 7 and -1 both select 0 and the
    // call still returns 0.
    const int32_t engineMode = (mode >= 1 && mode <= 3) ? mode : 0;
    handle->engine->SetMode(static_cast<vmo::ml::LucivorMode>(engineMode));
    return 0;
  });
}

extern "C" int32_t vmo_seg_set_cache_dir(const char* folder) {
  return vmoseg::Guarded("vmo_seg_set_cache_dir", -1, [&] {
    if (!folder) {
      VMOLOG(gSegInfoLog, 4, "ERROR: vmo_seg_set_cache_dir: no folder");
      return -1;
    }
    return static_cast<int32_t>(vmo::mlcommon::SetCacheDir(folder));
  });
}

extern "C" int32_t vmo_seg_get_cache_dir(char* /*folder*/) {
  return vmoseg::Guarded("vmo_seg_get_cache_dir", -1, [] {
    // The caller's buffer has no size, so the folder is only logged, never written into it.
    std::string folder;
    // The result is handed on as it is, and the folder is logged whatever the result.
    const int result = vmo::mlcommon::GetCacheDir(folder);
    VMOLOG(gSegInfoLog, 1, "Kernel cache folder: " << folder);
    return static_cast<int32_t>(result);
  });
}

extern "C" void vmo_seg_delete_cache_dir(void) {
  vmoseg::GuardedVoid("vmo_seg_delete_cache_dir", [] {
    const cv::String folder = cv::utils::fs::getCacheDirectory("opencl_cache", nullptr);
    vmoseg::RemoveCacheFolder(folder, "opencl_cache");
  });
}

extern "C" int32_t vmo_seg_draw_number(void) { return 0; }

void vmo_seg_enbale_log() {
  vmoseg::GuardedVoid("vmo_seg_enbale_log", [] {
    vmo::logapi::InitLogging("VmoSeg");
    // The level for all components is set before the one for VmoSeg; in the other order it could
    // replace the finer trace level.
    vmo::logapi::SetSeverityAll(vmo::logapi::debug);
    vmo::logapi::SetSeverityComponent("VmoSeg", vmo::logapi::trace);
    vmo::logapi::LogToStdout(vmo::logapi::info);
  });
}

void vmo_seg_print_profile() {}
void vmo_seg_print_profile_sections() {}
void vmo_seg_print_detail_profile(VmoSeg* /*handle*/) {}
void vmo_seg_image_logger_increase() {}
void vmo_seg_image_logger_decrease() {}

void vmo_seg_change_image_logger() {
  vmoseg::GuardedVoid("vmo_seg_change_image_logger", [] {
    int mode = gImageLoggerMode.load();
    // A failed exchange reloads mode, so the next step is computed from the current value and
    // concurrent calls each advance by one: 1, 2, 0, 1. After the loop mode still holds the old
    // value, which is why the log line adds one again.
    while (!gImageLoggerMode.compare_exchange_weak(mode, (mode + 1) % 3)) {
    }
    VMOLOG(gSegInfoLog, 2, "Image logger mode " << (mode + 1) % 3);
  });
}

int32_t vmo_seg_image_logger_get_segmented(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out) {
  return vmoseg::Guarded("vmo_seg_image_logger_get_segmented", -1, [&] { return Segmented(alpha, image, out); });
}

void vmo_seg_save_image(const VmoSegBuf* image, const char* path) {
  vmoseg::GuardedVoid("vmo_seg_save_image", [&] {
    cv::Mat view;
    if (!path) {
      VMOLOG(gSegInfoLog, 4, "ERROR: vmo_seg_save_image: no path");
      return;
    }
    // The record's own channel count is passed as the expected one, so no particular layout is
    // demanded here.
    if (!vmoseg::CheckedView(image, image ? image->height : 0, image ? image->width : 0, image ? image->channels : 0,
                             "vmo_seg_save_image", "image", view))
      return;
    // The function has no result, so a failed write shows only in the log.
    if (!vmo::ImageWriter::WriteImage(path, view)) VMOLOG(gSegInfoLog, 3, "vmo_seg_save_image: could not write " << path);
  });
}
