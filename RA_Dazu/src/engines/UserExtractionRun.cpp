// UserExtraction: the per-frame run (paths, graph order, region step), the user check, module
// flags and reset, and the key-colour keyer.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define UE_HAS_MXCSR 1
#endif

#include "depth/RegionProcess.h"
#include "engines/UserExtraction.h"
#include "frames/FrameMode.h"
#include "frames/VmoFrame3D.h"
#include "modules/Module.h"
#include "vmolog.h"

namespace {

// Drives one frame from input planes to output alpha and colour. After checking the frame against
// the engine's sizes, run takes one of four paths: copying a supplied alpha, colour keying, the
// depth and graph-cut path, or an opaque picture. On the depth path the module updates overlap the
// region step and are joined before the cut. previousFrame_ carries results from one call to the
// next, and CheckUser passes a point to the next region step under checkLock_.
vmo::logapi::Logger gUserExtractionRunLog("UserExtraction");

// Flush-to-zero on, denormals-are-zero off, for the scope; the caller's state comes back on every
// exit, exceptions included.
class FlushToZeroScope {
public:
  FlushToZeroScope() {
#ifdef UE_HAS_MXCSR
    saved_ = _mm_getcsr();
    // The other bits, such as rounding mode and exception masks, are the caller's: the usual
    // 0x1F80 becomes 0x9F80. The register belongs to the calling thread.
    _mm_setcsr((saved_ | kFlushToZero) & ~kDenormalsAreZero);
#endif
  }
  ~FlushToZeroScope() {
#ifdef UE_HAS_MXCSR
    _mm_setcsr(saved_);
#endif
  }
  // A copy would write the saved state back a second time when it was destroyed.
  FlushToZeroScope(const FlushToZeroScope&) = delete;
  FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

private:
#ifdef UE_HAS_MXCSR
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  unsigned saved_ = 0;
#endif
};

// Same size and type: copy into the existing buffer; same type, other size: nearest neighbour.
void CopyPlane(const cv::Mat& src, cv::Mat& dst) {
  // A mismatch leaves dst untouched and reports nothing. Past this check both branches write into
  // dst's existing memory, so other headers on that plane stay valid.
  if (src.empty() || dst.empty() || src.type() != dst.type()) return;
  if (src.size() == dst.size()) {
    src.copyTo(dst);
  } else {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_NEAREST);
  }
}

// The acceptance wedge of the keyer: fixed by the first engine that keys in this process.
struct KeyWedge {
  float tangent;
  float inverseTangent;
};

const KeyWedge& ProcessKeyWedge(float degrees) {
  // The static is initialised once, even with several threads calling, and later angles are
  // ignored. An angle of 45 degrees gives 1 for both values; 0 gives an infinite inverse, which
  // SafeProduct has to absorb.
  static const KeyWedge wedge = [degrees] {
    const double pi = 3.141592653589793;
    const float a = float(pi / 180.0 * double(degrees));
    const float t = std::tan(a);
    return KeyWedge{t, 1.0f / t};
  }();
  return wedge;
}

// a x b where a zero factor wins over an infinite one, so no NaN reaches an integer cast.
inline float SafeProduct(float a, float b) { return (a == 0.0f || b == 0.0f) ? 0.0f : a * b; }

// NaN passes through both comparisons unclamped, which is why products that could be zero times
// infinity go through SafeProduct first.
inline float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

constexpr int kSampleStart = 50;
constexpr int kSampleSide = 16;
// The sampled block covers rows and columns 50 to 65, so a picture needs at least 66 of each.
constexpr int kMinKeySide = kSampleStart + kSampleSide;

}  // namespace

bool UserExtraction::FrameFits(const vmo::Frame& frame) const {
  const auto* f = dynamic_cast<const vmo::Frame3D*>(&frame);
  // An engine without a colour size accepts no frame, not even an empty one whose sizes would
  // compare equal.
  if (!f || colorSize_.area() < 1) return false;
  if (f->colorSize != colorSize_ || f->depthSize != depthSize_ || f->colorProcSize != procSize_ ||
      f->workSize != graphSize_ || f->depthProcSize != depthWorkSize_ || f->outputSize != outSize_)
    return false;
  const cv::Mat& colour = f->color.Mat();
  const cv::Mat& alphaOut = f->alphaOut.Mat();
  const cv::Mat& colourOut = f->colorOut.Mat();
  return colour.size() == colorSize_ && colour.type() == CV_8UC3 && alphaOut.size() == outSize_ &&
         alphaOut.type() == CV_8UC1 && colourOut.size() == outSize_ && colourOut.type() == CV_8UC3;
}

void UserExtraction::OpaqueFrame(vmo::Frame& frame) {
  // Alpha and colour are handled separately, so a frame whose colour cannot be copied still
  // becomes opaque. The size and type test below keeps copyTo from reallocating the output plane.
  if (!frame.alphaOut.empty()) frame.alphaOut.Mat().setTo(255);
  const cv::Mat& colour = frame.color.Mat();
  cv::Mat& out = frame.colorOut.Mat();
  if (!colour.empty() && colour.size() == out.size() && colour.type() == out.type()) colour.copyTo(out);
}

int UserExtraction::run(std::shared_ptr<vmo::Frame> frame, UE_Baton& /*baton*/) {
  if (!frame) {
    VMOLOG(gUserExtractionRunLog, 4, "run without a frame");
    return 0;
  }
  FlushToZeroScope flushToZero;
  if (!FrameFits(*frame)) {
    // A frame of another engine or size: show the picture unkeyed rather than read past planes.
    VMOLOG(gUserExtractionRunLog, 4, "frame is not a depth frame of this engine's sizes: passed through opaque");
    OpaqueFrame(*frame);
    return 0;
  }
  currentFrame_ = frame;
  if (gtAlpha_) {
    if (regionProcess_) ProcessRegion(frame);
    CopyPlane(frame->alphaColor.Mat(), frame->alphaOut.Mat());
    CopyPlane(frame->color.Mat(), frame->colorOut.Mat());
  } else if (chromaKey_) {
    RunChromaKey(frame);
  } else if (regionProcess_ && regionProcess_->IsValid()) {
    RunGraphs(frame);
  } else {
    OpaqueFrame(*frame);
  }
  // Reached only when the chosen path returns normally: after an exception the last finished frame
  // remains the reference. Frames refused by FrameFits never get here either.
  previousFrame_ = frame;
  return 0;
}

void UserExtraction::RunGraphs(const std::shared_ptr<vmo::Frame>& frame) {
  resizeBuffers(frame);
  // The updates learn from the previous frame while the region step works on this one.
  StartModuleUpdates();
  try {
    ProcessRegion(frame);
  } catch (...) {
    // Joining here too means no update is left running on the previous frame once the exception
    // has left this method.
    WaitModuleUpdates();
    throw;
  }
  WaitModuleUpdates();
  // The cut reads the modules, so it has to follow the wait. PostProcess still sees the earlier
  // frame in previousFrame_, because run replaces it only after this method returns.
  graphCut_->Run(frame.get(), graphModules_.get(), labels_.ptr<uint8_t>());
  PostProcess(frame, previousFrame_);
  regionProcess_->Update(*frame);
}

void UserExtraction::PreProcessFrame(const std::shared_ptr<vmo::Frame>& frame) {
  const cv::Mat& colour = frame->colorWork.Mat();
  // Without a usable colour plane the HSV plane simply keeps what it held.
  if (colour.empty() || colour.type() != CV_8UC3) return;
  cv::Mat& hsv = frame->hsvWork.Mat();
  // The modules hold the graph-size plane: write into it, never re-point it.
  if (hsv.size() != colour.size() || hsv.type() != CV_8UC3)
    throw std::invalid_argument("UserExtraction::PreProcessFrame: the HSV plane is not of the graph size");
  // For 8-bit pictures OpenCV halves the hue to fit a byte, so it runs from 0 to 179.
  cv::cvtColor(colour, hsv, cv::COLOR_BGR2HSV);
}

void UserExtraction::ProcessRegion(const std::shared_ptr<vmo::Frame>& frame) {
  auto* f = dynamic_cast<vmo::Frame3D*>(frame.get());
  if (!f) throw std::invalid_argument("UserExtraction::ProcessRegion: not a depth frame");
  if (!regionProcess_) throw std::logic_error("UserExtraction::ProcessRegion: no region stage");
  bool pending = false;
  cv::Point point;
  {
    // Flag and point are taken together and the flag is cleared, so a request serves one frame.
    // The lock ends before the region step, which works on the local copy and does not hold up
    // CheckUser.
    std::lock_guard<std::mutex> lock(checkLock_);
    pending = userCheckPending_;
    userCheckPending_ = false;
    point = userCheckPoint_;
  }
  // The first frame has no predecessor and serves as its own reference.
  const std::shared_ptr<vmo::Frame> reference = previousFrame_ ? previousFrame_ : frame;
  PreProcessFrame(frame);
  if (!f->users) f->users = std::make_shared<std::vector<vmo::userInfo>>();
  const vmo::FrameMode mode{int32_t(f->mode)};
  const vmo::FrameMode referenceMode{int32_t(reference->mode)};
  regionProcess_->Run(f->depth.Mat(), f->infrared.Mat(), f->uv.Mat(), f->colorProc.Mat(), f->colorProcCanvas.Mat(),
                      f->colorSlaveProcCanvas.Mat(), reference->colorProc.Mat(), reference->alphaWork.Mat(),
                      singleUserMode_, pending ? &point : nullptr, *f->users, f->depthAux.Mat(), f->depthProc.Mat(),
                      f->depthProcAux.Mat(), f->floatWorkA.Mat(), f->maskWork.Mat(), mode, referenceMode,
                      f->floatWorkB.Mat(), f->infraredProc.Mat(), f->hasInfrared, f->hasColorSlave);
}

void UserExtraction::setSingleUserMode(bool on) { singleUserMode_ = on; }

bool UserExtraction::isSingleUserMode() { return singleUserMode_; }

void UserExtraction::CheckUser(int x, int y) {
  std::lock_guard<std::mutex> lock(checkLock_);
  const int outHeight = outSize_.height, procHeight = procSize_.height;
  if (outHeight < 1 || procHeight < 1) {
    VMOLOG(gUserExtractionRunLog, 4, "CheckUser before set-up ignored");
    return;
  }
  // One scale, taken from the heights, serves both axes. Output height 720 over processing height
  // 180 gives 4, so (640, 360) becomes (160, 90); output height 90 gives whole 0 and scale 0.5, so
  // (40, 20) becomes (80, 40). A second call before the next frame replaces the first point.
  const int whole = outHeight / procHeight;
  // An output smaller than the processing size still maps its points.
  const float scale = whole >= 1 ? float(whole) : float(outHeight) / float(procHeight);
  userCheckPending_ = true;
  userCheckPoint_ = cv::Point(int(float(x) / scale), int(float(y) / scale));
}

int UserExtraction::getTriggerSignal(const vmo::UESignal& signal) {
  return regionProcess_ ? regionProcess_->GetTriggerSignal(signal) : -1;
}

void UserExtraction::SetInternalFlag(const std::string& module, const std::string& flag, int value) {
  if (module == "UE") {
    if (flag == "UeMode") {
      ueMode_ = value != 0;
      // Through the interface, so a family's override takes them.
      SetInternalFlag("ConservativeColorHistoryErf2DNode", "SkipFgWeight", value != 0);
      SetInternalFlag("BgDisparity2dNode", "UeMode", ueMode_);
    }
    return;
  }
  for (const std::shared_ptr<Module>& m : modules_) {
    // Every module of that name takes the value, whereas GetInternalFlag answers from the first
    // match and gives -1 when there is none.
    if (m->name == module) m->SetInternalFlag(flag, value);
  }
}

int UserExtraction::GetInternalFlag(const std::string& module, const std::string& flag) const {
  if (module == "UE" && flag == "UeMode") return ueMode_ ? 1 : 0;
  for (const std::shared_ptr<Module>& m : modules_) {
    if (m->name == module) return m->GetInternalFlag(flag);
  }
  return -1;
}

void UserExtraction::ResetModules() {
  for (const std::shared_ptr<Module>& m : modules_) {
    // Modules named in resetExclusions_ keep their state across the reset.
    if (!IsInResetModulesExclusionList(m->name)) m->Reset();
  }
}

bool UserExtraction::IsInResetModulesExclusionList(const std::string& name) const {
  return std::find(resetExclusions_.begin(), resetExclusions_.end(), name) != resetExclusions_.end();
}

// Keys the picture against a colour sampled from the picture itself. Each pixel's chroma is
// rotated so that the key lies along x and z measures the distance from that axis; pixels outside
// the wedge around x stay opaque, and those inside lose alpha and key colour the further they lie
// beyond its edge.
void UserExtraction::RunChromaKey(const std::shared_ptr<vmo::Frame>& frame) {
  const cv::Mat& colour = frame->color.Mat();
  cv::Mat& alphaOut = frame->alphaOut.Mat();
  if (colour.type() != CV_8UC3 || colour.cols < kMinKeySide || colour.rows < kMinKeySide ||
      alphaOut.size() != colour.size() || alphaOut.type() != CV_8UC1) {
    VMOLOG(gUserExtractionRunLog, 4, "picture " << colour.cols << "x" << colour.rows << " too small to key: passed through opaque");
    OpaqueFrame(*frame);
    return;
  }
  const KeyWedge& wedge = ProcessKeyWedge(chromaKeyAngle_);
  if (chromaKeyImage_.rows != colour.rows || chromaKeyImage_.cols != colour.cols || chromaKeyImage_.type() != CV_8UC3)
    chromaKeyImage_.create(colour.rows, colour.cols, CV_8UC3);
  cv::cvtColor(colour, chromaKeyImage_, cv::COLOR_BGR2YCrCb);

  std::array<cv::Vec3b, kSampleSide * kSampleSide> samples;
  for (int r = 0; r < kSampleSide; ++r) {
    const cv::Vec3b* row = chromaKeyImage_.ptr<cv::Vec3b>(kSampleStart + r) + kSampleStart;
    std::copy(row, row + kSampleSide, samples.begin() + r * kSampleSide);
  }
  std::sort(samples.begin(), samples.end(), [](const cv::Vec3b& a, const cv::Vec3b& b) { return a[0] < b[0]; });
  // Sorting by luma alone and taking entry 128 of 256 picks a real pixel, so its Cr and Cb belong
  // together, and a few bright or dark outliers do not move it.
  const cv::Vec3b key = samples[samples.size() / 2];
  const float cr = float(key[1]) - 128.0f, cb = float(key[2]) - 128.0f;

  const float pi = float(3.141592653589793);
  float theta = 0.0f;
  if (std::fabs(cb) < 1.1920929e-7f) {
    theta = 1.5f * pi;
  } else if (cr < 0.0f && cb < 0.0f) {
    // With both values negative the quotient is positive and atan lands in the opposite quadrant,
    // so pi turns it back. For cr -60 and cb -80 the sine is -0.6 and the cosine -0.8.
    theta = std::atan(cr / cb) + pi;
  } else if (cr < 0.0f) {
    // A bluish key: turn it onto the positive axis like the other quadrant does.
    theta = std::atan2(cr, cb);
  }
  const float s = std::sin(theta), c = std::cos(theta);
  // The first two terms project the key onto its own axis: -60 and -80 give 36 + 64 = 100. A noise
  // setting of 10 then takes off about 14.1, so pixels somewhat weaker than the key still become
  // fully transparent.
  float strength = cr * s + cb * c - 1.4142135f * chromaKeyNoise_;
  // Written as a negated test so that NaN also becomes zero.
  if (!(strength >= 0.0f)) strength = 0.0f;
  const float inf = std::numeric_limits<float>::infinity();
  // A zero strength gives the IEEE limits; a zero numerator stays zero rather than NaN.
  const float kY = key[0] == 0 ? 0.0f : (strength > 0.0f ? float(key[0]) / strength : inf);
  const float kA = strength > 0.0f ? 255.0f / strength : inf;

  for (int y = 0; y < chromaKeyImage_.rows; ++y) {
    cv::Vec3b* px = chromaKeyImage_.ptr<cv::Vec3b>(y);
    uint8_t* alpha = alphaOut.ptr<uint8_t>(y);
    for (int xi = 0; xi < chromaKeyImage_.cols; ++xi) {
      cv::Vec3b& p = px[xi];
      const float crp = float(p[1]) - 128.0f, cbp = float(p[2]) - 128.0f;
      const float z = Clamp(c * crp - s * cbp, -128.0f, 127.0f);
      const float x = Clamp(s * crp + c * cbp, -128.0f, 127.0f);
      const float t = Clamp(wedge.tangent * x, -128.0f, 127.0f);
      // With a positive tangent, a negative x makes t negative, so colours on the far side from
      // the key always stay opaque.
      if (std::fabs(z) > t) {
        alpha[xi] = 255;
        continue;
      }
      // d is where the wedge edge lies at this z, and k is how far the pixel is past it. At 45
      // degrees, x 100 and z 20 give d 20 and k 80; with strength 100 the alpha is 255 - 204 = 51.
      // At the edge k is 0 and alpha 255, so there is no jump.
      const float d = SafeProduct(std::fabs(z), wedge.inverseTangent);
      const float k = x - d;
      alpha[xi] = uint8_t(255 - int(Clamp(SafeProduct(kA, k), 0.0f, 255.0f)));
      p[0] = uint8_t(int(Clamp(float(p[0]) - SafeProduct(k, kY), 0.0f, 255.0f)));
      // Turns the chroma back with x replaced by d, which moves the pixel to the wedge edge and so
      // removes the key's share of its colour. Clamping comes before the cast because an
      // out-of-range float has no defined integer value.
      p[1] = uint8_t(int(Clamp(c * z + s * d + 127.0f, 0.0f, 255.0f)));
      p[2] = uint8_t(int(Clamp(c * d - s * z + 127.0f, 0.0f, 255.0f)));
    }
  }
  cv::Mat& colourOut = frame->colorOut.Mat();
  if (colourOut.size() == chromaKeyImage_.size() && colourOut.type() == CV_8UC3) {
    // Opaque pixels make the round trip through YCrCb as well, so rounding can shift them slightly
    // from the input.
    cv::cvtColor(chromaKeyImage_, colourOut, cv::COLOR_YCrCb2BGR);
  }
}
