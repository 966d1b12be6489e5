// The calls the camera engine makes of the extraction library, behind one interface so the
// engine's loop runs and is tested against stand-ins as well as the library itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The library's opaque handles (declared the same way in its C header).
struct VmoExtractor;
struct VmoFrame;
struct VmoEffect;

namespace tq {

// The composition buffer's record: laid out like the library's image record (data, width,
// height, channels) with a fourth 32-bit field that stays 0.
struct ImageRecord {
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  int32_t reserved = 0;
};

class ExtractionApi {
public:
  virtual ~ExtractionApi() = default;

  virtual VmoExtractor* extractorCreate(const std::string& options) = 0;
  virtual int32_t extractorReset(VmoExtractor* extractor, const std::string& options) = 0;
  virtual void extractorDestroy(VmoExtractor* extractor) = 0;
  virtual void extractorSetCapFps(VmoExtractor* extractor, int32_t fps) = 0;
  virtual int32_t extractorGetWidth(VmoExtractor* extractor) = 0;
  virtual int32_t extractorGetHeight(VmoExtractor* extractor) = 0;
  virtual VmoFrame* extractorNextFrame(VmoExtractor* extractor) = 0;
  // 1 when every frame has failed for the library's bound, with the reason in `why`; 0 while frames
  // pass. Stand-ins without failures keep the default.
  virtual int32_t extractorGetFailure(VmoExtractor* extractor, std::string& why) {
    (void)extractor;
    why.clear();
    return 0;
  }
  virtual void frameDestroy(VmoFrame* frame) = 0;
  virtual int32_t frameGetEnhancedUnsegmented(VmoFrame* frame, const ImageRecord& image) = 0;
  virtual int32_t effectApply(VmoEffect* effect, VmoFrame* frame, const ImageRecord& image) = 0;
  virtual VmoEffect* effectCreateBlurBackground(int32_t kernelSize, double sigmaX, double sigmaY, float sizeFactor) = 0;
  virtual VmoEffect* effectCreateImageBackground(const std::string& path) = 0;
  virtual void effectDestroy(VmoEffect* effect) = 0;

  // The extraction library's own functions. Built against a library without its extractor and
  // effects, every creation fails (and says so in the log).
  static std::shared_ptr<ExtractionApi> library();
  static bool libraryHasExtractor();
  static bool libraryHasEffects() { return TESSIVO_HAVE_EFFECTS != 0; }
};

}  // namespace tq
