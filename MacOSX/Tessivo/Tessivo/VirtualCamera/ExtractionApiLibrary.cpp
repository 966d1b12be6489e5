// The engine's calls forwarded to the extraction library's C interface.
#include "VirtualCamera/ExtractionApi.h"

#include "vmo_api.h"
#include "vmolog.h"

namespace tq {
namespace {

// Adapts the engine's interface to the extraction library's C functions, chosen at build time. Two
// switches work separately, one for the extractor and its frames, one for the effects, so a build
// may have either without the other. A part left out is replaced by methods that create nothing
// and return fixed values, which lets the engine be built against the same class in each case. The
// class has no fields: state lives behind the handles passed in.
vmo::logapi::Logger gExtractionApiLibraryLog("TQVirtualCamera");

// The pixels are not copied: the library gets the caller's own buffer pointer. The record's fourth
// integer, `reserved`, is left out. The attribute is needed because a build without extractor and
// effects has no caller for this function.
[[maybe_unused]] VmoImage toVmo(const ImageRecord& r) { return VmoImage{r.data, r.width, r.height, r.channels}; }

class LibraryApi : public ExtractionApi {
public:
#if TESSIVO_HAVE_EXTRACTOR
  VmoExtractor* extractorCreate(const std::string& options) override { return vmo_extractor_create(options.c_str()); }
  int32_t extractorReset(VmoExtractor* e, const std::string& options) override {
    return vmo_extractor_reset(e, options.c_str());
  }
  void extractorDestroy(VmoExtractor* e) override { vmo_extractor_destroy(e); }
  void extractorSetCapFps(VmoExtractor* e, int32_t fps) override { vmo_extractor_set_cap_fps(e, fps); }
  int32_t extractorGetWidth(VmoExtractor* e) override { return vmo_extractor_get_width(e); }
  int32_t extractorGetHeight(VmoExtractor* e) override { return vmo_extractor_get_height(e); }
  VmoFrame* extractorNextFrame(VmoExtractor* e) override { return vmo_extractor_next_frame(e); }
  int32_t extractorGetFailure(VmoExtractor* e, std::string& why) override {
    char text[512] = "";
    // The library writes its reason into a local buffer and is told its size, 512 bytes. The text
    // is copied into `why` for a result of 1; with another result `why` is emptied, so no earlier
    // reason stays in it.
    const int32_t failing = vmo_extractor_get_failure(e, text, static_cast<int32_t>(sizeof text));
    why = failing == 1 ? text : "";
    return failing;
  }
  void frameDestroy(VmoFrame* f) override { vmo_frame_destroy(f); }
  int32_t frameGetEnhancedUnsegmented(VmoFrame* f, const ImageRecord& image) override {
    return vmo_frame_get_enhanced_unsegmented(f, toVmo(image));
  }
#else
  // This build's library has no extractor: nothing can be opened.
  VmoExtractor* extractorCreate(const std::string&) override {
    VMOLOG(gExtractionApiLibraryLog, 4, "The extraction library of this build has no extractor");
    return nullptr;
  }
  // With no handle ever created here, these methods ignore their arguments and report fixed
  // values. extractorGetFailure is not overridden in this branch, so the base class version
  // answers 0 with an empty reason.
  int32_t extractorReset(VmoExtractor*, const std::string&) override { return 1; }
  void extractorDestroy(VmoExtractor*) override {}
  void extractorSetCapFps(VmoExtractor*, int32_t) override {}
  int32_t extractorGetWidth(VmoExtractor*) override { return -1; }
  int32_t extractorGetHeight(VmoExtractor*) override { return -1; }
  VmoFrame* extractorNextFrame(VmoExtractor*) override { return nullptr; }
  void frameDestroy(VmoFrame*) override {}
  int32_t frameGetEnhancedUnsegmented(VmoFrame*, const ImageRecord&) override { return -1; }
#endif

#if TESSIVO_HAVE_EFFECTS
  int32_t effectApply(VmoEffect* effect, VmoFrame* f, const ImageRecord& image) override {
    return vmo_effect_apply(effect, f, toVmo(image));
  }
  VmoEffect* effectCreateBlurBackground(int32_t k, double sx, double sy, float factor) override {
    return vmo_effect_create_blur_background(k, sx, sy, factor);
  }
  VmoEffect* effectCreateImageBackground(const std::string& path) override {
    return vmo_effect_create_image_background(path.c_str());
  }
  void effectDestroy(VmoEffect* effect) override { vmo_effect_destroy(effect); }
#else
  // This build's library has no effects: the loop publishes the camera picture.
  int32_t effectApply(VmoEffect*, VmoFrame*, const ImageRecord&) override { return -1; }
  // The missing effects are logged here, at the blur effect; the image effect below returns null
  // without a log line.
  VmoEffect* effectCreateBlurBackground(int32_t, double, double, float) override {
    VMOLOG(gExtractionApiLibraryLog, 3, "The extraction library of this build has no background effects");
    return nullptr;
  }
  VmoEffect* effectCreateImageBackground(const std::string&) override { return nullptr; }
  void effectDestroy(VmoEffect*) override {}
#endif
};

}  // namespace

// Each call makes a new adapter, which costs little because it holds no state of its own.
std::shared_ptr<ExtractionApi> ExtractionApi::library() { return std::make_shared<LibraryApi>(); }

bool ExtractionApi::libraryHasExtractor() { return TESSIVO_HAVE_EXTRACTOR != 0; }

}  // namespace tq
