// A stand-in extraction library: frames made on demand, effects that paint their own number,
// and checks that no handle is used after it is destroyed or destroyed twice.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VirtualCamera/ExtractionApi.h"
#include "VirtualCamera/TQVirtualCamera.h"

namespace app_test {

class FakeExtractionApi : public tq::ExtractionApi {
public:
  struct Effect {
    int id = 0;
    bool image = false;
    int32_t kernel = 0;
    double sigmaX = 0, sigmaY = 0;
    float factor = 0;
    std::string path;
    std::atomic<int> destroyed{0};
  };

  // Settings (set before use).
  int32_t width = 64, height = 48;
  int createFailures = 0;  // the next this many creations fail
  int32_t resetResult = 0;
  std::chrono::microseconds frameInterval{0};
  uint8_t cameraValue = 0x11;  // what the unsegmented picture holds
  // Non-empty: every frame fails, as the library reports it once the failures outlast its bound.
  std::string failure;

  // Observations.
  std::mutex mu;
  std::vector<std::string> createOptions, resetOptions;
  std::vector<int32_t> capFps;
  std::atomic<int> creates{0}, resets{0}, destroys{0}, framesLent{0}, framesOut{0}, applies{0}, unsegmented{0};
  std::atomic<int> failedAnswers{0};
  std::atomic<int> violations{0};
  std::atomic<bool> refuseImages{false};
  std::atomic<int> inside{0};  // calls that change the extractor, to see them overlap

  VmoExtractor* extractorCreate(const std::string& options) override {
    Guard g(*this);
    std::lock_guard lk(mu);
    createOptions.push_back(options);
    ++creates;
    if (createFailures > 0) {
      --createFailures;
      return nullptr;
    }
    live_ = true;
    return reinterpret_cast<VmoExtractor*>(&extractorToken_);
  }
  int32_t extractorReset(VmoExtractor* e, const std::string& options) override {
    Guard g(*this);
    check(e);
    std::lock_guard lk(mu);
    resetOptions.push_back(options);
    ++resets;
    return resetResult;
  }
  void extractorDestroy(VmoExtractor* e) override {
    Guard g(*this);
    check(e);
    if (framesLent != 0) ++violations;  // destroyed with a frame still lent
    live_ = false;
    ++destroys;
  }
  void extractorSetCapFps(VmoExtractor* e, int32_t fps) override {
    check(e);
    std::lock_guard lk(mu);
    capFps.push_back(fps);
  }
  int32_t extractorGetWidth(VmoExtractor* e) override { return check(e) ? width : -1; }
  int32_t extractorGetHeight(VmoExtractor* e) override { return check(e) ? height : -1; }
  VmoFrame* extractorNextFrame(VmoExtractor* e) override {
    if (!check(e)) return nullptr;
    if (frameInterval.count()) std::this_thread::sleep_for(frameInterval);
    if (!failure.empty()) {
      ++failedAnswers;
      return nullptr;
    }
    if (framesLent.fetch_add(1) != 0) ++violations;  // only one frame is ever lent
    ++framesOut;
    return reinterpret_cast<VmoFrame*>(&frameToken_);
  }
  int32_t extractorGetFailure(VmoExtractor* e, std::string& why) override {
    why.clear();
    if (!check(e)) return -1;
    if (failure.empty()) return 0;
    why = failure;
    return 1;
  }
  void frameDestroy(VmoFrame* f) override {
    if (f != reinterpret_cast<VmoFrame*>(&frameToken_) || framesLent.fetch_sub(1) != 1) ++violations;
  }
  int32_t frameGetEnhancedUnsegmented(VmoFrame* f, const tq::ImageRecord& image) override {
    if (!f || image.channels != 3) return -1;
    ++unsegmented;
    std::memset(image.data, cameraValue, size_t(image.width) * image.height * 3);
    return 0;
  }
  int32_t effectApply(VmoEffect* effect, VmoFrame* f, const tq::ImageRecord& image) override {
    if (!effect || !f) return -1;
    auto* e = reinterpret_cast<Effect*>(effect);
    if (e->destroyed) ++violations;
    if (image.width != width || image.height != height) return -3;
    ++applies;
    std::memset(image.data, 0x40 + (e->id % 64), size_t(image.width) * image.height * 3);
    return 0;
  }
  VmoEffect* effectCreateBlurBackground(int32_t kernel, double sx, double sy, float factor) override {
    std::lock_guard lk(mu);
    Effect& e = effects_.emplace_back();
    e.id = static_cast<int>(effects_.size());
    e.kernel = kernel;
    e.sigmaX = sx;
    e.sigmaY = sy;
    e.factor = factor;
    return reinterpret_cast<VmoEffect*>(&e);
  }
  VmoEffect* effectCreateImageBackground(const std::string& path) override {
    std::lock_guard lk(mu);
    if (refuseImages) return nullptr;  // as the library answers a picture that does not decode
    Effect& e = effects_.emplace_back();
    e.id = static_cast<int>(effects_.size());
    e.image = true;
    e.path = path;
    return reinterpret_cast<VmoEffect*>(&e);
  }
  void effectDestroy(VmoEffect* effect) override {
    if (!effect) return;
    if (reinterpret_cast<Effect*>(effect)->destroyed.fetch_add(1) != 0) ++violations;
  }

  // Effects in order of creation (stable addresses).
  std::deque<Effect>& effects() { return effects_; }
  bool live() const { return live_; }

private:
  struct Guard {
    explicit Guard(FakeExtractionApi& a) : api(a) {
      if (api.inside.fetch_add(1) != 0) ++api.violations;
    }
    ~Guard() { --api.inside; }
    FakeExtractionApi& api;
  };
  bool check(VmoExtractor* e) {
    if (e != reinterpret_cast<VmoExtractor*>(&extractorToken_) || !live_) {
      ++violations;
      return false;
    }
    return true;
  }
  int extractorToken_ = 0;
  int frameToken_ = 0;
  std::atomic<bool> live_{false};
  std::deque<Effect> effects_;
};

// The application's camera engine over `api`, set up as the application on a known machine.
inline std::shared_ptr<TQVirtualCamera> makeAppEngine(std::shared_ptr<tq::ExtractionApi> api) {
  TQVirtualCamera::Setup setup;
  setup.api = std::move(api);
  setup.machineModel = "Tessivo1,1";
  setup.appName = "Tessivo";
  return TQVirtualCamera::create(setup);
}

}  // namespace app_test
