// EdgeColorCheck: replaces background colour bled into the person's outline by the nearby foreground mean.
#include "legacy/EdgeColorCheck.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ue/UE_Config.h"

namespace {

// Largest channel difference still accepted as the person's own colour. Run passes this plus one
// to the strict comparison in IsClose, so a difference of 80 is kept and 81 is replaced.
constexpr int kMaxDifference = 80;
constexpr uint8_t kCorrectedAlpha = 100;

// Accepts a plane larger than needed and refuses only a shorter one. The needed size is never
// negative here, so the cast to unsigned keeps its value.
void CheckPlane(size_t size, int64_t needed, const char* what) {
  if (size < static_cast<uint64_t>(needed))
    throw std::invalid_argument(std::string("EdgeColorCheck::Run: ") + what + " smaller than its size");
}

}  // namespace

// Copies the shift, margins and radii out of the configuration, so later changes to those settings
// do not reach an existing object.
EdgeColorCheck::EdgeColorCheck(int width, int height, int fullWidth_, int fullHeight_, const UE_Config* config_) {
  if (!config_) throw std::invalid_argument("EdgeColorCheck: no configuration");
  const UE_Config& c = *config_;
  const int s = c.downscale_enable ? c.downscale_shift : 0;
  // Checked before the shift is used in the fit test below. It also limits a block to 16 x 16
  // full-size pixels.
  if (s < 0 || s > 4) throw std::invalid_argument("EdgeColorCheck: bad downscale shift");
  const int top = c.crop_enable ? c.crop_top : 0, bottom = c.crop_enable ? c.crop_bottom : 0;
  const int left = c.crop_enable ? c.crop_left : 0, right = c.crop_enable ? c.crop_right : 0;
  // Widened to 64 bits before shifting so that a large size cannot overflow. With width 320, shift
  // 2 and margins of 8 on both sides, 1280 + 16 = 1296 columns are needed, so a full width of 1280
  // is refused.
  if (width < 1 || height < 1 || top < 0 || bottom < 0 || left < 0 || right < 0 ||
      (int64_t(width) << s) + left + right > fullWidth_ || (int64_t(height) << s) + top + bottom > fullHeight_ ||
      int64_t(fullWidth_) * fullHeight_ > INT32_MAX)
    throw std::invalid_argument("EdgeColorCheck: processing size, margins and full size do not fit");
  // A negative radius counts as 0. With an alpha radius of 0 the window is the pixel alone, no
  // pixel is a border pixel, and Run changes nothing.
  alphaRadius = std::max(0, c.edge_color_alpha_radius);
  meanRadius = std::max(0, c.edge_color_mean_radius);
  config = config_;
  processingWidth = width;
  processingHeight = height;
  processingArea = width * height;
  fullWidth = fullWidth_;
  fullHeight = fullHeight_;
  downscaled = c.downscale_enable;
  cropped = c.crop_enable;
  shift = s;
  cropTop = top;
  cropBottom = bottom;
  cropLeft = left;
  cropRight = right;
}

// Counts the non-zero alphas in the window and compares them with the window's clipped size, so
// the picture's edge does not pass for transparency. At corner (0, 0) with radius 1 the window has
// 4 pixels: 4 non-zero give false, 3 give true.
bool EdgeColorCheck::IsBorderPixel(int x, int y, const uint8_t* alpha) const {
  if (alpha[int64_t(y) * fullWidth + x] == 0) return false;
  const int y0 = std::max(0, y - alphaRadius), y1 = std::min(fullHeight - 1, y + alphaRadius);
  const int x0 = std::max(0, x - alphaRadius), x1 = std::min(fullWidth - 1, x + alphaRadius);
  int count = 0;
  for (int yy = y0; yy <= y1; ++yy) {
    const uint8_t* row = alpha + int64_t(yy) * fullWidth;
    for (int xx = x0; xx <= x1; ++xx) count += row[xx] != 0;
  }
  return count < (y1 - y0 + 1) * (x1 - x0 + 1);  // count > 0: the pixel itself is non-zero
}

// With a mean radius of 2, column 10 averages columns 7 to 12, clipped to the processing plane.
void EdgeColorCheck::ForegroundMean(int column, int row, const uint8_t* rgb, const uint8_t* labels,
                                    uint8_t* out) const {
  // One row and column further up and left than down and right, as the reference always was.
  const int r0 = std::max(0, row - meanRadius - 1), r1 = std::min(processingHeight - 1, row + meanRadius);
  const int c0 = std::max(0, column - meanRadius - 1), c1 = std::min(processingWidth - 1, column + meanRadius);
  int64_t sum[3] = {0, 0, 0};
  int64_t count = 0;
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) {
      const int64_t p = int64_t(r) * processingWidth + c;
      // Tests for exactly 8, not for the bit, so a label carrying further bits stays out of the
      // mean.
      if (labels[p] != 8) continue;
      for (int k = 0; k < 3; ++k) sum[k] += rgb[3 * p + k];
      ++count;
    }
  // The division truncates: a sum of 500 over 3 pixels gives 166. The test on the count also
  // prevents a division by zero.
  for (int k = 0; k < 3; ++k) out[k] = count ? uint8_t(std::min<int64_t>(255, sum[k] / count)) : 128;
}

// The pre-cut labels choose which blocks are examined, while the post-cut labels choose which
// pixels feed the replacement colour. Each processing pixel stands for a block of n x n full-size
// pixels, offset by the crop margins.
void EdgeColorCheck::Run(std::span<uint8_t> colour, std::span<const uint8_t> rgb,
                         std::span<const uint8_t> preCutLabels, std::span<const uint8_t> postCutLabels,
                         std::span<const uint8_t> alphaIn, std::span<uint8_t> alphaOut) const {
  const int64_t fullArea = int64_t(fullWidth) * fullHeight;
  CheckPlane(colour.size(), 3 * fullArea, "colour");
  CheckPlane(rgb.size(), 3 * int64_t(processingArea), "rgb");
  CheckPlane(preCutLabels.size(), processingArea, "pre-cut labels");
  CheckPlane(postCutLabels.size(), processingArea, "post-cut labels");
  CheckPlane(alphaIn.size(), fullArea, "alpha in");
  CheckPlane(alphaOut.size(), fullArea, "alpha out");
  const int n = 1 << shift;
  for (int i = 0; i < processingHeight; ++i) {
    for (int j = 0; j < processingWidth; ++j) {
      if (!(preCutLabels[int64_t(i) * processingWidth + j] & 2)) continue;
      const int y0 = cropTop + (i << shift), x0 = cropLeft + (j << shift);
      // Leaves out the first row and column of blocks and those at the far edges, which also keeps
      // the writes inside the plane. With full width 1280, n = 4 and no crop, the block at 1272 is
      // handled and the one at 1276 is not.
      if ((i << shift) <= 0 || (j << shift) <= 0 || y0 >= fullHeight - n - cropBottom ||
          x0 >= fullWidth - n - cropRight)
        continue;
      uint8_t reference[3];
      // The mean depends only on the processing pixel, so it is computed once per block, and only
      // when a border pixel turns up.
      bool haveReference = false;
      for (int y = y0; y < y0 + n; ++y)
        for (int x = x0; x < x0 + n; ++x) {
          if (!IsBorderPixel(x, y, alphaIn.data())) continue;
          if (!haveReference) {
            ForegroundMean(j, i, rgb.data(), postCutLabels.data(), reference);
            haveReference = true;
          }
          uint8_t* pixel = colour.data() + 3 * (int64_t(y) * fullWidth + x);
          // Channels are judged one by one, and a single replacement is enough to change the
          // alpha. Pixel (200, 100, 90) against reference (100, 110, 95) becomes (100, 100, 90).
          for (int k = 0; k < 3; ++k)
            if (!IsClose(pixel[k], reference[k], kMaxDifference + 1)) {
              pixel[k] = reference[k];
              alphaOut[int64_t(y) * fullWidth + x] = kCorrectedAlpha;
            }
        }
    }
  }
}
