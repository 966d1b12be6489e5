// ProcessingSizeMapper: size bookkeeping, block averaging, block placement and user scaling.
#include "modules/ProcessingSizeMapper.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

namespace {

// Runs before the value is used in a shift expression, because C++ leaves a negative shift count
// undefined. At the upper limit a block has 16 x 16 = 256 pixels, and 256 * 255 = 65280 still fits
// in 16 bits.
void CheckShift(int shift) {
  if (shift < 0 || shift > ProcessingSizeMapper::kMaxShift) {
    throw std::invalid_argument("ProcessingSizeMapper: shift " + std::to_string(shift) + " outside 0.." +
                                std::to_string(ProcessingSizeMapper::kMaxShift));
  }
}

void CheckBuffer(size_t have, int64_t need, const char* what) {
  if (need < 0 || static_cast<uint64_t>(have) < static_cast<uint64_t>(need)) {
    throw std::invalid_argument(std::string("ProcessingSizeMapper: ") + what + " holds " + std::to_string(have) +
                                " bytes, " + std::to_string(need) + " needed");
  }
}

// Processing extent of one axis; 64-bit so that no margin sum overflows.
int64_t Extent(int full, int marginA, int marginB, int shift) {
  // Margins come off before the shift, and the shift rounds down, so leftover pixels at the far
  // edge belong to no block: 1920 with margins 10 and 0 at shift 2 gives 1910 >> 2 = 477, and 2
  // pixels remain. Margins larger than the image give a negative result, which Resize refuses.
  return (int64_t(full) - marginA - marginB) >> shift;
}

// Averages 2^shift square blocks of a BGR image with `stride` pixels per row into out x outH
// pixels, starting at (x0, y0).
void AverageBlocks(const uint8_t* src, int64_t stride, int x0, int y0, uint8_t* dst, int outW, int outH, int shift) {
  const int block = 1 << shift;
  for (int i = 0; i < outH; ++i) {
    for (int j = 0; j < outW; ++j) {
      uint32_t sum[3] = {0, 0, 0};
      for (int dy = 0; dy < block; ++dy) {
        const uint8_t* p = src + ((y0 + int64_t(i) * block + dy) * stride + x0 + int64_t(j) * block) * 3;
        for (int dx = 0; dx < block; ++dx, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      uint8_t* q = dst + (int64_t(i) * outW + j) * 3;
      // A block holds 2^(2 * shift) pixels, so this shift divides by their number. At shift 1 the
      // values 10, 11, 11, 11 sum to 43, and 43 >> 2 gives 10.
      for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(sum[c] >> (2 * shift));
    }
  }
}

// (v << shift) + offset without signed-overflow traps.
int32_t Scale(int32_t v, int shift, int32_t offset) {
  return static_cast<int32_t>(int64_t(v) * (int64_t(1) << shift) + offset);
}

// Bounds and centre of a body blob or an extremity window.
template <typename Box>
void ScaleBounds(Box& b, int shift, int32_t top, int32_t left) {
  // Each position maps to the first full-size pixel of its block, far edges included: at shift 2
  // and margin 10 a bottom of 9 becomes 46, while its block covers 46 to 49.
  b.top = Scale(b.top, shift, top);
  b.bottom = Scale(b.bottom, shift, top);
  b.left = Scale(b.left, shift, left);
  b.right = Scale(b.right, shift, left);
  b.centerX = Scale(b.centerX, shift, left);
  b.centerY = Scale(b.centerY, shift, top);
}

// Rewrites the user in place, so a second call on the same user would scale it again.
void ScaleUser(userInfo& u, int shift, int32_t top, int32_t left) {
  ScaleBounds(u.body, shift, top, left);
  u.body.mean0 = Scale(u.body.mean0, shift, left);
  u.body.mean1 = Scale(u.body.mean1, shift, top);
  for (int k = 0; k < 3; ++k) {
    // An unflagged window keeps its numbers in the unscaled coordinates, so a reader has to look
    // at the flag first.
    if (!u.windowValid[k]) continue;
    ExtremityBox& w = u.windows[k];
    ScaleBounds(w, shift, top, left);
    // Sizes take no margin because it cancels in a difference: edges 5 and 9 at shift 2 and margin
    // 10 become 30 and 46, which are 16 = 4 << 2 apart.
    w.width = Scale(w.width, shift, 0);
    w.height = Scale(w.height, shift, 0);
  }
}

}  // namespace

void ProcessingSizeMapper::Init(int fullWidth, int fullHeight, const UE_Config& config) {
  // The settings go into a temporary mapper that replaces this one only after the last check has
  // passed; that is how a throw leaves the old state whole.
  ProcessingSizeMapper next;
  next.downscale_ = config.downscale_enable;
  next.crop_ = config.crop_enable;
  // A disabled downscale ignores the configured shift, so an out-of-range value there does not
  // throw.
  next.shift_ = config.downscale_enable ? config.downscale_shift : 0;
  if (config.crop_enable) {
    next.top_ = config.crop_top;
    next.bottom_ = config.crop_bottom;
    next.left_ = config.crop_left;
    next.right_ = config.crop_right;
  }
  // Has to come before Resize, which shifts by this value without checking it.
  CheckShift(next.shift_);
  if (next.top_ < 0 || next.bottom_ < 0 || next.left_ < 0 || next.right_ < 0) {
    throw std::invalid_argument("ProcessingSizeMapper: negative crop margin");
  }
  next.Resize(fullWidth, fullHeight);
  *this = next;
}

void ProcessingSizeMapper::Resize(int fullWidth, int fullHeight) {
  const int64_t w = Extent(fullWidth, left_, right_, shift_);
  const int64_t h = Extent(fullHeight, top_, bottom_, shift_);
  // The product is tested in 64 bits before the int multiplication below: 50000 x 50000 is
  // 2500000000, above INT32_MAX, and is refused. Nothing is stored until the test has passed, so a
  // failed Resize keeps the old sizes.
  if (fullWidth <= 0 || fullHeight <= 0 || w <= 0 || h <= 0 || int64_t(fullWidth) * fullHeight > INT32_MAX) {
    throw std::invalid_argument("ProcessingSizeMapper: " + std::to_string(fullWidth) + "x" +
                                std::to_string(fullHeight) + " leaves no processing size after margins and shift");
  }
  fullWidth_ = fullWidth;
  fullHeight_ = fullHeight;
  fullArea_ = fullWidth * fullHeight;
  procWidth_ = static_cast<int>(w);
  procHeight_ = static_cast<int>(h);
  procArea_ = procWidth_ * procHeight_;
}

void ProcessingSizeMapper::DownsampleBgr(std::span<const uint8_t> full, std::span<uint8_t> processing) const {
  CheckBuffer(full.size(), int64_t(fullArea_) * 3, "full image");
  CheckBuffer(processing.size(), int64_t(procArea_) * 3, "processing image");
  AverageBlocks(full.data(), fullWidth_, left_, top_, processing.data(), procWidth_, procHeight_, shift_);
}

void ProcessingSizeMapper::DownsampleImage(std::span<const uint8_t> source, std::span<uint8_t> destination,
                                           int width, int height, int shift) {
  CheckShift(shift);
  if (width < 0 || height < 0) throw std::invalid_argument("ProcessingSizeMapper: negative image size");
  // Rows and columns that fill no whole block are dropped: a width of 641 at shift 1 gives 320 and
  // leaves the last column unread.
  const int outW = width >> shift;
  const int outH = height >> shift;
  CheckBuffer(source.size(), int64_t(width) * height * 3, "source image");
  CheckBuffer(destination.size(), int64_t(outW) * outH * 3, "destination image");
  AverageBlocks(source.data(), width, 0, 0, destination.data(), outW, outH, shift);
}

// Common loop of UpscaleLabels and UpscaleMask. fill turns a source byte into the byte to write,
// or returns false to leave the block alone, in which case value is not read.
template <typename Fill>
void ProcessingSizeMapper::PlaceBlocks(std::span<uint8_t> fullMask, std::span<const uint8_t> source,
                                       Fill fill) const {
  CheckBuffer(fullMask.size(), fullArea_, "full mask");
  CheckBuffer(source.size(), procArea_, "processing image");
  const int block = 1 << shift_;
  for (int i = 0; i < procHeight_; ++i) {
    for (int j = 0; j < procWidth_; ++j) {
      uint8_t value;
      if (!fill(source[size_t(i) * procWidth_ + j], value)) continue;
      for (int dy = 0; dy < block; ++dy) {
        // No clipping is needed here: Resize rounded the processing size down after removing the
        // margins, so the last block ends before the bottom and right margins.
        uint8_t* row = fullMask.data() + (int64_t(top_) + int64_t(i) * block + dy) * fullWidth_ + left_ +
                       int64_t(j) * block;
        for (int dx = 0; dx < block; ++dx) row[dx] = value;
      }
    }
  }
}

void ProcessingSizeMapper::UpscaleLabels(std::span<uint8_t> fullMask, std::span<const uint8_t> labels) const {
  // Label 8 equals RectGraphCut's kSourceLabel, given to pixels outside the sink tree.
  PlaceBlocks(fullMask, labels, [](uint8_t label, uint8_t& value) {
    value = 255;
    return label == 8;
  });
}

void ProcessingSizeMapper::UpscaleMask(std::span<uint8_t> fullMask, std::span<const uint8_t> mask) const {
  PlaceBlocks(fullMask, mask, [](uint8_t m, uint8_t& value) {
    value = m;
    return m != 0;
  });
}

void ProcessingSizeMapper::UpscaleLabelsFast(std::span<uint8_t> destination, std::span<const uint8_t> labels,
                                             int shift) const {
  CheckShift(shift);
  // The row length follows from the caller's shift, not from shift_: 160 processing columns at
  // shift 2 make rows of 640 bytes.
  const int64_t stride = int64_t(procWidth_) << shift;
  CheckBuffer(destination.size(), stride * (int64_t(procHeight_) << shift), "destination");
  CheckBuffer(labels.size(), procArea_, "labels");
  const int block = 1 << shift;
  for (int i = 0; i < procHeight_; ++i) {
    for (int j = 0; j < procWidth_; ++j) {
      if (labels[size_t(i) * procWidth_ + j] != 8) continue;
      for (int dy = 0; dy < block; ++dy) {
        uint8_t* row = destination.data() + (int64_t(i) * block + dy) * stride + int64_t(j) * block;
        for (int dx = 0; dx < block; ++dx) row[dx] = 255;
      }
    }
  }
}

void ProcessingSizeMapper::ScaleUsersToFull(std::vector<userInfo>& users) const {
  for (userInfo& u : users) ScaleUser(u, shift_, top_, left_);
}

void ProcessingSizeMapper::ScaleUsers(std::vector<userInfo>& users, int shift, int top, int left) {
  CheckShift(shift);
  for (userInfo& u : users) ScaleUser(u, shift, top, left);
}

void ProcessingSizeMapper::UpscaleLabelsAt(std::span<uint8_t> destination, int destinationWidth,
                                           int destinationHeight, std::span<const uint8_t> labels, int shift, int top,
                                           int left) const {
  CheckShift(shift);
  if (destinationWidth < 0 || destinationHeight < 0 || top < 0 || left < 0)
    throw std::invalid_argument("ProcessingSizeMapper::UpscaleLabelsAt: negative size or offset");
  CheckBuffer(destination.size(), int64_t(destinationWidth) * destinationHeight, "destination");
  CheckBuffer(labels.size(), procArea_, "labels");
  const int64_t block = int64_t(1) << shift;
  for (int i = 0; i < procHeight_; ++i) {
    // Offsets are not negative, so only the far ends need clipping. With height 100, top 90 and
    // shift 3, row 1 covers 98 to 99, and row 2 starts at 106, past its end of 100, so its loop
    // does not run.
    const int64_t y0 = top + i * block, y1 = std::min<int64_t>(y0 + block, destinationHeight);
    for (int j = 0; j < procWidth_; ++j) {
      if (labels[size_t(i) * procWidth_ + j] != 8) continue;
      const int64_t x0 = left + j * block, x1 = std::min<int64_t>(x0 + block, destinationWidth);
      for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) destination[size_t(y * destinationWidth + x)] = 255;
    }
  }
}

void ProcessingSizeMapper::ScaleUsers(std::vector<userInfo>& users, int shift) {
  CheckShift(shift);
  for (userInfo& u : users) ScaleUser(u, shift, 0, 0);
}
