// Person segmentation engine: picks the model for the mode, runs it and scales the matte back.
#include "lucivor.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>


#include "engine/edge_refiner.h"
#include "engine/mask_net.h"
#include "engine/matte_scaler.h"
#include "engine/row_bands.h"
#include "vmolog.h"

namespace vmo::ml {

namespace {
vmo::logapi::Logger gLucivorLog("Lucivor");
constexpr int kMaxSide = 16384;
constexpr size_t kTimingWindow = 30;

// Threads a pass of the network may use for pictures of this size. Up to 640x480 a frame's whole
// segmentation takes a few milliseconds on one thread, a small part of a frame's interval; split
// over the task pool, the pass (a hundred operations of a few to a few hundred microseconds) came
// back under two milliseconds sooner for about three more milliseconds of processor time, the
// workers waiting for each other at every operation. Larger pictures keep the pool.
int NetworkThreads(int width, int height) {
  constexpr int64_t kOneThreadPixels = 640 * 480;
  return int64_t{width} * height <= kOneThreadPixels ? 1 : UsableThreads();
}
}  // namespace

class Lucivor::Impl {
public:
  Impl(int width, int height, const std::map<std::string, std::string>* options) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
      throw std::invalid_argument("Lucivor: picture size " + std::to_string(width) + "x" + std::to_string(height) +
                                  " is out of range");
    std::string dir = DefaultModelDir();
    if (options) {
      for (const auto& [key, value] : *options) {
        if (key == "model_dir") dir = value;
        else VMOLOG(gLucivorLog, 3, "Unknown engine option '" << key << "' ignored");
      }
    }
    const auto t0 = std::chrono::steady_clock::now();
    const int threads = NetworkThreads(width, height);
    general_ = std::make_unique<MaskNet>(dir, GeneralModel(), threads);
    landscape_ = std::make_unique<MaskNet>(dir, LandscapeModel(), threads);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    VMOLOG(gLucivorLog, 2, "Segmentation engine for " << width << "x" << height << ", models from " << dir << " loaded in "
                                               << ms << " ms");
  }

  int Run(const cv::Mat& picture, cv::Mat& alpha) {
    if (picture.empty() || picture.type() != CV_8UC3 || picture.dims != 2)
      throw std::invalid_argument("Lucivor::Run: the picture must be a non-empty 8-bit BGR image");
    if (picture.cols > kMaxSide || picture.rows > kMaxSide || alpha.cols > kMaxSide || alpha.rows > kMaxSide)
      throw std::invalid_argument("Lucivor::Run: picture or alpha larger than " + std::to_string(kMaxSide) + " pixels");
    const auto t0 = std::chrono::steady_clock::now();

    const cv::Size outSize = alpha.empty() ? picture.size() : alpha.size();
    alpha.create(outSize, CV_8UC1);  // keeps the caller's buffer when it already fits
    // A wider picture than alpha carries padding columns on its right: leave them out.
    const cv::Rect region(0, 0, std::min(outSize.width, picture.cols), std::min(outSize.height, picture.rows));
    const cv::Mat src = picture(region);

    MaskNet& net = mode_ == LUCIVOR_MODE_FAST ? *landscape_ : *general_;
    // The scaling either side of the network in bands on the network's threads, up for the pass.
    net.WithThreads([&] { matte_.Run(net.Infer(src), alpha); });
    if (mode_ == LUCIVOR_MODE_QUALITY && region.size() == outSize) refiner_.Refine(src, alpha);

    record(std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - t0).count());
    return 0;
  }

  void setMode(LucivorMode mode) {
    mode_ = (mode >= LUCIVOR_MODE_DEFAULT && mode <= LUCIVOR_MODE_QUALITY) ? mode : LUCIVOR_MODE_DEFAULT;
  }
  LucivorMode mode() const { return mode_; }

  float average() const {
    if (count_ == 0) return 0.0f;
    float sum = 0;
    for (size_t i = 0; i < count_; ++i) sum += times_[i];
    return sum / static_cast<float>(count_);
  }

private:
  void record(float ms) {
    times_[next_] = ms;
    next_ = (next_ + 1) % kTimingWindow;
    if (count_ < kTimingWindow) ++count_;
  }

  std::unique_ptr<MaskNet> general_;
  std::unique_ptr<MaskNet> landscape_;
  EdgeRefiner refiner_;
  LucivorMode mode_ = LUCIVOR_MODE_DEFAULT;
  MatteScaler matte_;
  std::array<float, kTimingWindow> times_{};
  size_t count_ = 0;
  size_t next_ = 0;
};

Lucivor::Lucivor(int width, int height, const std::map<std::string, std::string>* options)
    : impl_(std::make_unique<Impl>(width, height, options)) {}

Lucivor::~Lucivor() = default;

int Lucivor::Run(const cv::Mat& picture, cv::Mat& alpha) { return impl_->Run(picture, alpha); }

int Lucivor::SetMode(LucivorMode mode) {
  impl_->setMode(mode);
  return 0;
}

int Lucivor::GetMode(LucivorMode& mode) const {
  mode = impl_->mode();
  return 0;
}

float Lucivor::GetAvgExecutionTime() const { return impl_->average(); }

bool Lucivor::CheckHardwareSupport() { return true; }

}  // namespace vmo::ml
