// AggressiveColorHistoryErf: learning masks from the alpha plane and the per-pixel rule.
#include "modules/AggressiveColorHistoryErf.h"

#include <opencv2/core.hpp>

#include <stdexcept>

#include "modules/AffineWarp.h"
#include "modules/FrameAccess.h"
#include "modules/RectErosion.h"
#include "vmolog.h"

namespace {

// Turns the frame's alpha plane into two shrunken masks, one for the person and one for the
// background, and updates the inherited per-pixel colour history from them. The window sides are
// fixed at construction; each UpdateHistory call rebuilds both masks, warps them when the
// stabilizer reports alignment, then walks the rows. The erosions and warps share scratch_, so
// they must run one after another, before the row pass that only reads the masks.
vmo::logapi::Logger gAggressiveColorHistoryErfLog("AggressiveColorHistoryErf");

// The side of the square erosion window. A size in (0, 1) has no kernel of its own and erodes
// with the morphology default, 3 x 3.
int ErosionSide(float size, const char* key) {
  // Written as a negated comparison so that NaN is refused too, which also keeps the integer cast
  // below in range.
  if (!(size <= static_cast<float>(AggressiveColorHistoryErf::kMaxErosion))) {
    throw std::invalid_argument(std::string("AggressiveColorHistoryErf: \"") + key + "\" is too large");
  }
  if (!(size > 0.0f)) return 0;
  // Truncates: 2.9 gives 2, while 0.5 gives 0 and so falls back to 3.
  const int k = static_cast<int>(size);
  return k > 0 ? k : 3;
}

}  // namespace

AggressiveColorHistoryErf::AggressiveColorHistoryErf(const std::string& name, const ParamMap& params,
                                                     ColorTransform transform)
    : ColorHistoryErf(name, params, transform),
      foregroundKernel_(ErosionSide(fg_erode, "fg_erode")),
      backgroundKernel_(ErosionSide(bg_erode, "bg_erode")) {}

void AggressiveColorHistoryErf::UpdateHistory(const vmo::Frame& frame) {
  const cv::Mat& alpha = frame_access::AlphaPlane(frame).Mat();
  const cv::Mat& colour = ColorInput(frame);
  if (!HistoryFits(alpha.size()) || colour.size() != alpha.size() || alpha.type() != CV_8UC1 ||
      colour.type() != CV_8UC3) {
    VMOLOG(gAggressiveColorHistoryErfLog, 3, name << " learns nothing from a frame that does not fit its history");
    return;
  }
  // Copies, so the warp below never touches the frame's own alpha plane.
  ErodeRect(alpha, foregroundMask_, foregroundKernel_, scratch_);
  // Any alpha below 255 inverts to a non-zero byte, so before erosion a soft pixel such as 128 is
  // set in both masks.
  cv::bitwise_not(alpha, backgroundMask_);
  ErodeRect(backgroundMask_, backgroundMask_, backgroundKernel_, scratch_);
  if (StabilizerStatus() == kStatusAligned) {
    for (cv::Mat* mask : {&foregroundMask_, &backgroundMask_}) {
      WarpAffineNearest(*mask, scratch_, StabilizerTransform(), mask->size(), 0.0);
      // Swaps headers, not pixels: the warped result becomes the mask and the old buffer serves as
      // the next scratch.
      cv::swap(*mask, scratch_);
    }
  }

  RunHistoryRows([&](int y) {
    const uint8_t* c = colour.ptr<uint8_t>(y);
    const uint8_t* fg = foregroundMask_.ptr<uint8_t>(y);
    const uint8_t* bg = backgroundMask_.ptr<uint8_t>(y);
    cv::Vec3f* mu = mean_.ptr<cv::Vec3f>(y);
    cv::Vec3f* var = variance_.ptr<cv::Vec3f>(y);
    uint32_t* n = Counts(count_, y);
    for (int x = 0; x < count_.cols; ++x) {
      // Background is tested first, so a pixel set in both masks is learned as background and
      // never decayed.
      if (bg[x]) {
        LearnBackground(transform(PackBgr(c + 3 * x)), mu[x], var[x], n[x]);
      } else if (fg[x] && n[x] != 0 && MatchesHistory(transform(PackBgr(c + 3 * x)), mu[x], var[x])) {
        // The product is formed in 64 bits because three times a large count overflows 32.
        // Rounding is down: 5 becomes 3, and 1 becomes 0.
        n[x] = static_cast<uint32_t>((3ull * n[x]) >> 2);
      }
    }
  });
}
