// One pass per row band: running box sums, fixed-point Gaussian and the colour/blur choice in SIMD,
// so the intermediate images never leave the cache.
#include "effects/BlurComposer.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "effects/BlurComposer_rows.h"
#include "utils/race_handover.h"

namespace vmo::effects {

namespace {

// Reflect-101 for an index at most one image size outside 0..n-1.
inline int Reflect(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); }

// Pads a row of `cols` three-channel pixels with `r` reflected pixels on each side, in place.
template <typename T>
void PadRow(T* row, int cols, int r) {
  for (int k = 1; k <= r; ++k) {
    std::memcpy(row - 3 * k, row + 3 * k, 3 * sizeof(T));
    std::memcpy(row + 3 * (cols - 1 + k), row + 3 * (cols - 1 - k), 3 * sizeof(T));
  }
}

// The picture's columns in blocks of 16 pixels, one bit a block, for the blur's need of each row.
constexpr int kBlock = 16;
inline int MaskWords(int cols) { return (cols + kBlock * 64 - 1) / (kBlock * 64); }

// Bit b set where block b of an alpha row holds a pixel of 0 (the background).
void BackgroundBlocks(const uint8_t* a, int cols, uint64_t* mask) {
  std::fill(mask, mask + MaskWords(cols), uint64_t(0));
  int x = 0, b = 0;
#if CV_SIMD128
  // Eight blocks a step, each block's comparisons folded into one byte by saturating packs, which
  // keep a word non-zero when either of its bytes is. Steps start at multiples of 8 blocks, so a
  // step's bits stay within one word.
  const cv::v_uint8x16 zero = cv::v_setzero_u8();
  for (; x + 8 * kBlock <= cols; x += 8 * kBlock, b += 8) {
    cv::v_int16x8 c[8];
    for (int k = 0; k < 8; ++k) c[k] = cv::v_reinterpret_as_s16(cv::v_load(a + x + kBlock * k) == zero);
    const cv::v_int16x8 q0 = cv::v_reinterpret_as_s16(cv::v_pack(cv::v_reinterpret_as_s16(cv::v_pack(c[0], c[1])),
                                                                 cv::v_reinterpret_as_s16(cv::v_pack(c[2], c[3]))));
    const cv::v_int16x8 q1 = cv::v_reinterpret_as_s16(cv::v_pack(cv::v_reinterpret_as_s16(cv::v_pack(c[4], c[5])),
                                                                 cv::v_reinterpret_as_s16(cv::v_pack(c[6], c[7]))));
    const cv::v_int16x8 r = cv::v_reinterpret_as_s16(cv::v_pack(q0, q1));  // word k: block k
    const cv::v_int8x16 one = cv::v_pack(r, r);                            // byte k: block k
    const unsigned none = unsigned(cv::v_signmask(one == cv::v_setzero_s8())) & 0xFFu;
    mask[b / 64] |= uint64_t(~none & 0xFFu) << (b % 64);
  }
#endif
  for (; x < cols; x += kBlock, ++b) {
    bool background = false;
#if CV_SIMD128
    if (x + kBlock <= cols) {
      background = cv::v_check_any(cv::v_load(a + x) == cv::v_setzero_u8());
    } else
#endif
    {
      for (int i = x; i < std::min(cols, x + kBlock) && !background; ++i) background = a[i] == 0;
    }
    if (background) mask[b / 64] |= uint64_t(1) << (b % 64);
  }
}

// Calls run(x0, x1) for each run of set blocks, x1 capped at cols; bits past the last block are 0.
template <typename Run>
void ForRuns(const uint64_t* mask, int cols, Run&& run) {
  const int words = MaskWords(cols);
  int b = 0;  // the next block to look at
  const int end = words * 64;
  while (b < end) {
    // The first set block from b on, then the first clear one after it.
    int w = b / 64;
    uint64_t bits = mask[w] & (~uint64_t(0) << (b % 64));
    while (bits == 0 && ++w < words) bits = mask[w];
    if (bits == 0) return;
    const int start = w * 64 + __builtin_ctzll(bits);
    uint64_t clear = ~mask[w] & (~uint64_t(0) << (start % 64));
    while (clear == 0 && ++w < words) clear = ~mask[w];
    const int stop = clear == 0 ? end : w * 64 + __builtin_ctzll(clear);
    run(start * kBlock, std::min(cols, stop * kBlock));
    b = stop;
  }
}

size_t RoundUp(size_t v) { return (v + 63) & ~size_t(63); }

// What the library's normalised box filter of size box x box makes of every window sum: one probe
// block per sum, each filled so that the window centred on it adds up to that sum.
std::vector<uint8_t> ProbeBoxRoundingOnce(int box) {
  const int area = box * box;
  const int sums = area * 255 + 1;
  cv::Mat probe(box, box * sums, CV_8UC1);
  for (int s = 0; s < sums; ++s) {
    const int q = s / area, r = s % area;
    for (int i = 0; i < area; ++i) probe.at<uint8_t>(i / box, s * box + i % box) = uint8_t(q + (i < r ? 1 : 0));
  }
  cv::Mat out;
  cv::boxFilter(probe, out, -1, cv::Size(box, box), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
  std::vector<uint8_t> lut(sums);
  for (int s = 0; s < sums; ++s) lut[s] = out.at<uint8_t>(box / 2, s * box + box / 2);
  return lut;
}

// The library's 8-bit Gaussian multiplies by coefficients in 1/256 and rounds once at the end. An
// impulse of 255 across a whole column (or row) comes back as round(255 * k / 256) per coefficient k:
// k itself below 128, k - 1 above; 128 stands for 128 or 129 and the sum of 256 settles it.
bool ProbeGaussian(int size, double sigmaX, double sigmaY, bool vertical, std::vector<uint16_t>& k) {
  const int side = 4 * size + 1, mid = 2 * size, r = size / 2;
  cv::Mat probe = cv::Mat::zeros(side, side, CV_8UC1), out;
  if (vertical)
    probe.row(mid).setTo(255);
  else
    probe.col(mid).setTo(255);
  cv::GaussianBlur(probe, out, cv::Size(size, size), sigmaX, sigmaY, cv::BORDER_REFLECT_101);
  k.assign(size, 0);
  int sum = 0, ambiguous = -1;
  for (int j = 0; j < size; ++j) {
    const int p = vertical ? out.at<uint8_t>(mid - r + j, mid) : out.at<uint8_t>(mid, mid - r + j);
    if (p == 128) {
      if (ambiguous >= 0) return false;
      ambiguous = j;
    }
    k[j] = uint16_t(p < 128 ? p : (p == 128 ? 128 : p + 1));
    sum += k[j];
  }
  if (ambiguous >= 0 && sum == 255) {
    ++k[ambiguous];
    ++sum;
  }
  return sum == 256;
}

// The probe of the largest box costs tens of milliseconds: done once per size in the process.
std::vector<uint8_t> ProbeBoxRounding(int box) {
  static std::mutex mutex;
  static std::map<int, std::vector<uint8_t>> known;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = known.find(box);
  if (it == known.end()) it = known.emplace(box, ProbeBoxRoundingOnce(box)).first;
  return it->second;
}

}  // namespace

BlurComposer::Rows BlurComposer::Widest() {
  return Avx512Rows() ? Rows::Avx512 : Avx2Rows() ? Rows::Avx2 : Rows::Baseline;
}

BlurComposer::BlurComposer(int boxSize, int gaussSize, double sigmaX, double sigmaY, Rows rows)
    : box_(boxSize), gauss_(gaussSize) {
  rows = std::min(rows, Widest());
  steps_ = rows == Rows::Avx512 ? Avx512Rows() : rows == Rows::Avx2 ? Avx2Rows() : nullptr;
  usable_ = prepare(sigmaX, sigmaY) && matchesLibrary(sigmaX, sigmaY);
  if (!usable_) std::vector<uint8_t>().swap(scratch_);
}

bool BlurComposer::prepare(double sigmaX, double sigmaY) {
  if (box_ < 1 || gauss_ < 1 || box_ % 2 == 0 || gauss_ % 2 == 0 || box_ > kMaxSize || gauss_ > kMaxSize) return false;
  // Box rounding as a multiply and shift on 16-bit sums; checked against every possible sum.
  const std::vector<uint8_t> lut = ProbeBoxRounding(box_);
  const uint32_t area = uint32_t(box_) * uint32_t(box_);
  const uint64_t maxSum = uint64_t(lut.size()) - 1;
  bool found = false;
  // Shifts of 16 and more first: the vector forms then keep the product's high half only.
  for (int i = 0; i < 32 && !found; ++i) {
    const int shift = (i + 16) % 32;
    const uint64_t mul = ((uint64_t(1) << shift) + area - 1) / area;
    const uint32_t delta = area / 2;
    if (mul > 0xFFFF || (maxSum + delta) * mul > 0xFFFFFFFFull) continue;
    bool all = true;
    for (uint64_t s = 0; s <= maxSum && all; ++s) all = ((s + delta) * mul) >> shift == lut[s];
    if (all) {
      divDelta_ = delta;
      divMul_ = uint32_t(mul);
      divShift_ = shift;
      found = true;
    }
  }
  if (!found) return false;
  return ProbeGaussian(gauss_, sigmaX, sigmaY, false, kx_) && ProbeGaussian(gauss_, sigmaX, sigmaY, true, ky_);
}

// The whole chain against the library on a picture with odd sizes (vector tails) and both borders.
bool BlurComposer::matchesLibrary(double sigmaX, double sigmaY) {
  const int w = 4 * kMaxSize + 7, h = 2 * kMaxSize + 9;
  cv::Mat color(h, w, CV_8UC3), alpha(h, w, CV_8UC1);
  cv::RNG rng(0x5eed);
  rng.fill(color, cv::RNG::UNIFORM, 0, 256);
  rng.fill(alpha, cv::RNG::UNIFORM, 0, 3);  // many zeros
  alpha.setTo(0, alpha == 1);
  cv::Mat boxed, blurred;
  cv::boxFilter(color, boxed, -1, cv::Size(box_, box_), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
  cv::GaussianBlur(boxed, blurred, cv::Size(gauss_, gauss_), sigmaX, sigmaY, cv::BORDER_REFLECT_101);
  cv::Mat three(h, w, CV_8UC3), four(h, w, CV_8UC4);
  compose(color, alpha, three);
  compose(color, alpha, four);
  cv::Mat expected3 = blurred.clone(), expected4;
  color.copyTo(expected3, alpha != 0);
  cv::Mat opaque(h, w, CV_8UC1, cv::Scalar(255));
  alpha.copyTo(opaque, alpha != 0);
  cv::merge(std::vector<cv::Mat>{expected3, opaque}, expected4);
  return cv::norm(three, expected3, cv::NORM_INF) == 0 && cv::norm(four, expected4, cv::NORM_INF) == 0;
}

bool BlurComposer::fits(int width, int height) const {
  // One reflection must reach every sample the two filters read around a pixel.
  const int reach = box_ / 2 + gauss_ / 2;
  return width > reach + 1 && height > reach + 1;
}

size_t BlurComposer::scratchBytes(int cols) const {
  const size_t n = size_t(cols) * 3;
  return RoundUp((n + 6 * size_t(box_ / 2)) * 2) + RoundUp(n + 6 * size_t(gauss_ / 2)) + RoundUp(n * gauss_ * 2) +
         RoundUp(n) + RoundUp(2 * size_t(MaskWords(cols)) * sizeof(uint64_t));
}

void BlurComposer::compose(const cv::Mat& color, const cv::Mat& alpha, cv::Mat& picture) {
  const int rows = color.rows;
  const int threads = int(std::min<size_t>(size_t(tbb::this_task_arena::max_concurrency()),
                                           tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
  // Each band recomputes the Gaussian's reach of box rows above and below it: bands of at least 32 rows.
  // A band also needs work enough to pay for waking the pool, whose threads spin for a while after
  // every loop: about an eighth of a million pixels (a 640x360 picture stays on this thread). More
  // bands than threads go up to a whole number per thread, so that none is left with one band more
  // than the others (1280x720 on four threads: eight bands, two each, taken as they come free).
  const int bySize = int(std::max<int64_t>(1, int64_t(rows) * color.cols >> 17));
  int bands = threads <= 1 ? 1 : std::max(1, std::min({threads * 2, rows / 32, bySize}));
  if (bands > threads) bands = std::min({(bands + threads - 1) / threads * threads, threads * 2, rows / 32});
  const size_t per = scratchBytes(color.cols);
  if (scratch_.size() < per * bands) scratch_.resize(per * bands);
  uint8_t* base = scratch_.data();
  const size_t words = size_t(MaskWords(color.cols));
  if (rowBlocks_.size() < words * size_t(rows)) rowBlocks_.resize(words * size_t(rows));
  if (bands == 1) {
    band(color, alpha, picture, 0, rows, base, rowBlocks_.data());
    return;
  }
  int handOver = 0;
  HANDOVER_RELEASE(&handOver);
  tbb::parallel_for(0, bands, [&](int b) {
    HANDOVER_ACQUIRE(&handOver);
    band(color, alpha, picture, int(int64_t(rows) * b / bands), int(int64_t(rows) * (b + 1) / bands), base + per * b,
         rowBlocks_.data());
    HANDOVER_RELEASE(&handOver);
  });
  HANDOVER_ACQUIRE(&handOver);
}

void BlurComposer::band(const cv::Mat& color, const cv::Mat& alpha, cv::Mat& picture, int r0, int r1,
                        uint8_t* scratch, uint64_t* rowBlocks) const {
  using namespace cv;
  const int rows = color.rows, cols = color.cols, n = cols * 3;
  const int rb = box_ / 2, rg = gauss_ / 2;
  uint16_t* vp = reinterpret_cast<uint16_t*>(scratch);
  uint16_t* vsum = vp + 3 * rb;  // column sums of the box window, padded by rb pixels
  uint8_t* bp = scratch + RoundUp((size_t(n) + 6 * rb) * 2);
  uint8_t* boxed = bp + 3 * rg;  // one box-filtered row, padded by rg pixels
  uint16_t* ring = reinterpret_cast<uint16_t*>(bp + RoundUp(size_t(n) + 6 * rg));  // Gaussian row sums
  uint8_t* blurred = reinterpret_cast<uint8_t*>(ring + size_t(n) * gauss_);
  const int words = MaskWords(cols), blocks = (cols + kBlock - 1) / kBlock;
  // Blocks whose row sums are read, at the 64-byte boundary scratchBytes keeps after the blurred row.
  uint64_t* rowNeed = reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(ring) + RoundUp(size_t(n) * gauss_ * 2) +
                                                  RoundUp(size_t(n)));
  uint64_t* boxNeed = rowNeed + words;  // and the box sums those read
  const int ch = picture.channels();
#if CV_SIMD128
  cv::v_uint16x8 kxv[kMaxSize];
  for (int j = 0; j < gauss_; ++j) kxv[j] = cv::v_setall_u16(kx_[j]);
  // Vertical coefficients two rows at a time: (k0, k1) repeated, (k2, k3) ..., the last with 0.
  cv::v_int16x8 kyPairs[(kMaxSize + 1) / 2];
  for (int i = 0; i < gauss_; i += 2) {
    const int16_t a = int16_t(ky_[i]), b = i + 1 < gauss_ ? int16_t(ky_[i + 1]) : int16_t(0);
    kyPairs[i / 2] = cv::v_int16x8(a, b, a, b, a, b, a, b);
  }
  const cv::v_uint16x8 bias = cv::v_setall_u16(0x8000);
#endif
  // The rows were stored less 32768: add back 32768 x 256 (the coefficients' sum) and the rounding.
  constexpr int32_t kVerticalStart = 32768 * 256 + (1 << 15);

  const int y0 = r0 - rg;
  // Each alpha row's blocks as the Gaussian's reach first takes it in, a few rows before the choice
  // reads the row again: the alpha is read from memory once. A band marks its own rows only.
  int marked = r0;
  for (int y = y0, newest = 0; y < r1 + rg; ++y, newest = newest + 1 < gauss_ ? newest + 1 : 0) {
    for (const int upTo = std::min(r1 - 1, y + rg); marked <= upTo; ++marked)
      BackgroundBlocks(alpha.ptr<uint8_t>(marked), cols, &rowBlocks[size_t(words) * size_t(marked)]);
    // Column sums over the box's rows, slid down one row at a time.
    if (y == y0) {
      std::fill(vsum, vsum + n, uint16_t(0));
      for (int dy = -rb; dy <= rb; ++dy) {
        const uint8_t* c = color.ptr<uint8_t>(Reflect(y + dy, rows));
        int e = steps_ ? steps_->addBytes(vsum, c, n) : 0;
#if CV_SIMD128
        for (; e + 8 <= n; e += 8) v_store(vsum + e, v_add_wrap(v_load(vsum + e), v_load_expand(c + e)));
#endif
        for (; e < n; ++e) vsum[e] = uint16_t(vsum[e] + c[e]);
      }
    } else {
      const uint8_t* in = color.ptr<uint8_t>(Reflect(y + rb, rows));
      const uint8_t* out = color.ptr<uint8_t>(Reflect(y - 1 - rb, rows));
      int e = steps_ ? steps_->slideBytes(vsum, in, out, n) : 0;
#if CV_SIMD128
      for (; e + 8 <= n; e += 8)
        v_store(vsum + e, v_sub_wrap(v_add_wrap(v_load(vsum + e), v_load_expand(in + e)), v_load_expand(out + e)));
#endif
      for (; e < n; ++e) vsum[e] = uint16_t(vsum[e] + in[e] - out[e]);
    }
    PadRow(vsum, cols, rb);

    // Only the blocks that the vertical pass reads for this band's rows within its reach, and their
    // neighbours for the box sums (the Gaussian reaches at most 7 pixels, less than a block).
    std::fill(rowNeed, rowNeed + words, uint64_t(0));
    for (int r = std::max(r0, y - rg); r <= std::min(r1 - 1, y + rg); ++r)
      for (int w = 0; w < words; ++w) rowNeed[w] |= rowBlocks[size_t(words) * size_t(r) + size_t(w)];
    for (int w = 0; w < words; ++w)
      boxNeed[w] = rowNeed[w] | rowNeed[w] << 1 | rowNeed[w] >> 1 | (w > 0 ? rowNeed[w - 1] >> 63 : 0) |
                   (w + 1 < words ? rowNeed[w + 1] << 63 : 0);
    if (blocks % 64 != 0) boxNeed[words - 1] &= (uint64_t(1) << (blocks % 64)) - 1;

    // Row sums of the column sums, divided with the library's rounding.
    ForRuns(boxNeed, cols, [&](int x0, int x1) {
      const int from = 3 * x0, count = 3 * (x1 - x0);
      const uint16_t* src = vp + from;
      uint8_t* dst = boxed + from;
      const uint16_t delta = uint16_t(divDelta_), mul = uint16_t(divMul_);
      int e = steps_ ? steps_->boxRow(dst, src, count, box_, delta, mul, divShift_) : 0;
#if CV_SIMD128
      const v_uint16x8 deltav = v_setall_u16(delta), mulv = v_setall_u16(mul);
      for (; e + 8 <= count; e += 8) {
        v_uint16x8 v = v_load(src + e);
        for (int k = 1; k < box_; ++k) v = v_add_wrap(v, v_load(src + e + 3 * k));
        v_uint32x4 lo, hi;
        v_mul_expand(v_add_wrap(v, deltav), mulv, lo, hi);
        v_pack_store(dst + e, v_pack(lo >> divShift_, hi >> divShift_));
      }
#endif
      for (; e < count; ++e) {
        uint32_t v = 0;
        for (int k = 0; k < box_; ++k) v += src[e + 3 * k];
        dst[e] = uint8_t(((v + divDelta_) * divMul_) >> divShift_);
      }
    });
    PadRow(boxed, cols, rg);

    // Horizontal Gaussian in 1/256 units; the sum stays below 65281 and is kept less 32768 as a
    // signed 16-bit value, so that the vertical pass can multiply and add two rows in one step.
    uint16_t* h = ring + size_t(newest) * n;
    ForRuns(rowNeed, cols, [&](int x0, int x1) {
      const int from = 3 * x0, count = 3 * (x1 - x0);
      const uint8_t* src = bp + from;
      uint16_t* dst = h + from;
      int e = steps_ ? steps_->gaussianRow(dst, src, count, kx_.data(), gauss_) : 0;
#if CV_SIMD128
      for (; e + 8 <= count; e += 8) {
        v_uint16x8 v = v_mul_wrap(v_load_expand(src + e), kxv[0]);
        for (int j = 1; j < gauss_; ++j) v = v_add_wrap(v, v_mul_wrap(v_load_expand(src + e + 3 * j), kxv[j]));
        v_store(dst + e, v ^ bias);
      }
#endif
      for (; e < count; ++e) {
        uint32_t v = 0;
        for (int j = 0; j < gauss_; ++j) v += uint32_t(kx_[j]) * src[e + 3 * j];
        dst[e] = uint16_t(v ^ 0x8000u);
      }
    });
    if (y - y0 < 2 * rg) continue;

    // Vertical Gaussian over the last gauss_ row sums, rounded once, for row r; only where the choice
    // below can take it, so the person's own pixels cost no blur.
    const int r = y - rg;
    const uint8_t* a = alpha.ptr<uint8_t>(r);
    // The ring's oldest row follows the newest one.
    const uint16_t* taps[kMaxSize];
    for (int i = 0, slot = newest + 1; i < gauss_; ++i, ++slot)
      taps[i] = ring + size_t(slot < gauss_ ? slot : slot - gauss_) * n;
    ForRuns(&rowBlocks[size_t(words) * size_t(r)], cols, [&](int x0, int x1) {
      const int from = 3 * x0, count = 3 * (x1 - x0);
      const uint16_t* at[kMaxSize];
      for (int i = 0; i < gauss_; ++i) at[i] = taps[i] + from;
      uint8_t* dst = blurred + from;
      int e = steps_ ? steps_->gaussianColumn(dst, at, count, ky_.data(), gauss_, kVerticalStart) : 0;
#if CV_SIMD128
      for (; e + 8 <= count; e += 8) {
        v_int32x4 lo = v_setall_s32(kVerticalStart), hi = lo;
        for (int i = 0; i < gauss_; i += 2) {
          const v_int16x8 p = v_reinterpret_as_s16(v_load(at[i] + e));
          const v_int16x8 q = i + 1 < gauss_ ? v_reinterpret_as_s16(v_load(at[i + 1] + e)) : v_setzero_s16();
          v_int16x8 z0, z1;
          v_zip(p, q, z0, z1);
          lo += v_dotprod(z0, kyPairs[i / 2]);
          hi += v_dotprod(z1, kyPairs[i / 2]);
        }
        v_pack_u_store(dst + e, v_pack(lo >> 16, hi >> 16));
      }
#endif
      for (; e < count; ++e) {
        int32_t v = kVerticalStart;
        for (int i = 0; i < gauss_; ++i) v += int32_t(ky_[i]) * int16_t(at[i][e]);
        dst[e] = uint8_t(std::min<int32_t>(v >> 16, 255));
      }
    });

    // The person where alpha is not 0, the blur elsewhere; a fourth channel carries alpha or 255.
    const uint8_t* c = color.ptr<uint8_t>(r);
    uint8_t* o = picture.ptr<uint8_t>(r);
    int x = steps_ && ch == 3 ? steps_->chooseBgr(o, c, blurred, a, cols) : 0;
#if CV_SIMD128
    const v_uint8x16 zero = v_setzero_u8(), opaque = v_setall_u8(255);
    for (; x + 16 <= cols; x += 16) {
      v_uint8x16 cb, cg, cr, bb, bg, br;
      v_load_deinterleave(c + 3 * x, cb, cg, cr);
      v_load_deinterleave(blurred + 3 * x, bb, bg, br);
      const v_uint8x16 av = v_load(a + x);
      const v_uint8x16 bg_mask = av == zero;
      const v_uint8x16 ob = v_select(bg_mask, bb, cb), og = v_select(bg_mask, bg, cg), orr = v_select(bg_mask, br, cr);
      if (ch == 4)
        v_store_interleave(o + 4 * x, ob, og, orr, v_select(bg_mask, opaque, av));
      else
        v_store_interleave(o + 3 * x, ob, og, orr);
    }
#endif
    for (; x < cols; ++x) {
      const uint8_t* src = a[x] != 0 ? c + 3 * x : blurred + 3 * x;
      uint8_t* p = o + size_t(ch) * x;
      p[0] = src[0];
      p[1] = src[1];
      p[2] = src[2];
      if (ch == 4) p[3] = a[x] != 0 ? a[x] : 255;
    }
  }
}

}  // namespace vmo::effects
