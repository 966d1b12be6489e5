// Creation and destruction of segmenter handles, serialised by one process-wide lock.
#include <opencv2/core/utility.hpp>

#include <mutex>

#include "seg/buffer_view.h"
#include "seg/option_words.h"
#include "seg/seg_guard.h"
#include "seg/seg_handle.h"
#include "vmo_seg.h"

namespace {

vmo::logapi::Logger gSegCreateLog("VmoSeg");

constexpr int32_t kMinSide = 160;

// Engines are built and torn down one at a time: model loading is heavy and the engine library
// is not known to tolerate parallel construction.
std::mutex& CreateDestroyLock() {
  static std::mutex lock;
  return lock;
}

VmoSeg* CreateHandle(const VmoSegSetupInfo* info, const char* options) {
  if (!info) {
    VMOLOG(gSegCreateLog, 4, "Cannot initialize, no setup info!");
    return nullptr;
  }
  if (!cv::checkHardwareSupport(CV_CPU_AVX)) {
    VMOLOG(gSegCreateLog, 4, "Cannot initalize, CPU does not have AVX support!");
    return nullptr;
  }
  if (info->height < kMinSide || info->width < kMinSide) {
    VMOLOG(gSegCreateLog, 4, "Cannot initialize, input dimension MUST be larger or equal to 160!");
    return nullptr;
  }
  if (info->height > vmoseg::kMaxSide || info->width > vmoseg::kMaxSide) {
    VMOLOG(gSegCreateLog, 4, "Cannot initialize, input dimension MUST be smaller or equal to " << vmoseg::kMaxSide << "!");
    return nullptr;
  }
  if (!vmo::ml::Lucivor::CheckHardwareSupport()) VMOLOG(gSegCreateLog, 2, "Cannot initalize openCL. Try to cpu fallback!");

  auto h = std::make_unique<VmoSeg>();
  h->width = h->setup_width = info->width;
  h->height = h->setup_height = info->height;
  // The engine works best on widths that are multiples of 16; landscape pictures get zero columns.
  if (h->width % 16 != 0 && h->width > h->height) {
    VMOLOG(gSegCreateLog, 3, "The input size is not a multiple of 16." << "The quality and performance may be effected.");
    h->widened = true;
    h->width = (h->width + 15) / 16 * 16;
  }

  const std::map<std::string, std::string>* engineOptions = nullptr;
  if (options) {
    // Checked for well-formedness only; no option reaches the engine's map.
    vmoseg::CheckOptionWords(vmoseg::SplitOptionWords(options));
    engineOptions = &h->options;
  }
  h->engine = std::make_unique<vmo::ml::Lucivor>(h->width, h->height, engineOptions);

  h->converted.create(h->setup_height, h->setup_width, CV_8UC3);
  if (h->widened) {
    h->input = cv::Mat::zeros(h->height, h->width, CV_8UC3);  // the added columns stay zero
  } else {
    h->input = h->converted;
  }
  h->alpha.create(h->setup_height, h->setup_width, CV_8UC1);
  return h.release();  // owned by the caller until vmo_seg_destroy
}

}  // namespace

VmoSeg* vmo_seg_create_internal(const VmoSegSetupInfo* info, const char* options) {
  return vmoseg::Guarded("vmo_seg_create_internal", static_cast<VmoSeg*>(nullptr),
                         [&] { return CreateHandle(info, options); });
}

extern "C" VmoSeg* vmo_seg_create(const VmoSegSetupInfo* info) {
  return vmoseg::Guarded("vmo_seg_create", static_cast<VmoSeg*>(nullptr), [&] {
    std::lock_guard<std::mutex> lock(CreateDestroyLock());
    return CreateHandle(info, nullptr);
  });
}

extern "C" void vmo_seg_destroy(VmoSeg* handle) {
  vmoseg::GuardedVoid("vmo_seg_destroy", [&] {
    std::lock_guard<std::mutex> lock(CreateDestroyLock());
    std::unique_ptr<VmoSeg> owned(handle);
  });
}
