// SunlightDetector: share of bright, depth-less pixels over the whole picture or the users' mask.
#include "SunlightDetector.h"

#include "users/UserInformation.h"
#include "vmolog.h"

namespace vmo {
namespace {
// Decides whether infrared floods the picture by counting pixels that are bright in infrared yet
// have zero or far depth. Update counts calls and hands every twentieth one to Measure, whose
// answer stays in flag_ for the calls between. Measure judges the capture planes as a whole when
// there are no users, and otherwise the processing planes under the user mask, with a far lower
// ratio.
vmo::logapi::Logger gSunlightLog("velmora_api");

// Row-major access regardless of padding: a non-continuous view is copied once.
cv::Mat Continuous(const cv::Mat& m) { return m.isContinuous() ? m : m.clone(); }
}  // namespace

bool SunlightDetector::Update(const cv::Mat& alphaWork, const cv::Mat& depth, const cv::Mat& infrared,
                              const cv::Mat& depthProc, const cv::Mat& infraredProc,
                              const std::vector<vmo::userInfo>& users, uint8_t* flagOut) {
  // Counting comes before the test, so the first measurement falls on call 20 and the flag stays
  // false until then.
  ++calls_;
  if (calls_ >= 1000000000) calls_ -= 1000000000;  // keeps the phase, never overflows
  if (calls_ % kEvery == 0) flag_ = Measure(alphaWork, depth, infrared, depthProc, infraredProc, !users.empty());
  if (flagOut) *flagOut = flag_ ? 1 : 0;
  return flag_;
}

bool SunlightDetector::Measure(const cv::Mat& alphaWork, const cv::Mat& depth, const cv::Mat& infrared,
                               const cv::Mat& depthProc, const cv::Mat& infraredProc, bool withUsers) const {
  auto bright = [this](int16_t ir, int16_t z) { return ir > infraredLimit_ && (z == 0 || z > depthLimit_); };
  if (!withUsers) {
    if (infrared.empty()) return false;  // a camera without infrared has nothing to flood
    if (depth.empty() || depth.type() != CV_16SC1 || infrared.type() != CV_16SC1 || infrared.size() != depth.size()) {
      // A skipped measurement also answers false, so it clears a flag held from before.
      VMOLOG(gSunlightLog, 3, "Sunlight check skipped: depth and infrared planes do not match");
      return false;
    }
    int64_t count = 0;
    for (int r = 0; r < depth.rows; ++r) {
      const int16_t* z = depth.ptr<int16_t>(r);
      const int16_t* ir = infrared.ptr<int16_t>(r);
      for (int c = 0; c < depth.cols; ++c) count += bright(ir[c], z[c]);
    }
    // Strictly more than a fifth: in a 640x480 plane 61440 hits stay false and 61441 raise the
    // flag.
    return static_cast<float>(count) / static_cast<float>(depth.total()) > wholeRatio_;
  }
  if (alphaWork.empty() || alphaWork.type() != CV_8UC1 || depthProc.type() != CV_16SC1 ||
      infraredProc.type() != CV_16SC1 || depthProc.total() < alphaWork.total() ||
      infraredProc.total() < alphaWork.total()) {
    VMOLOG(gSunlightLog, 3, "Sunlight check skipped: processing planes smaller than the user mask");
    return false;
  }
  // Unpadded planes let one index walk all three; it names the same pixel only where they share a
  // row width.
  const cv::Mat mask = Continuous(alphaWork), z = Continuous(depthProc), ir = Continuous(infraredProc);
  const uint8_t* a = mask.ptr<uint8_t>();
  const int16_t* zp = z.ptr<int16_t>();
  const int16_t* ip = ir.ptr<int16_t>();
  int64_t n = 0, count = 0;
  for (size_t i = 0, total = mask.total(); i < total; ++i) {
    if (!a[i]) continue;
    ++n;
    count += bright(ip[i], zp[i]);
  }
  if (n == 0) return false;
  return static_cast<float>(count) / static_cast<float>(n) > userRatio_;
}

}  // namespace vmo
