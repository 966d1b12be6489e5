// Nearest-neighbour tables built as cv::resize builds them: cell = floor(position / scale).
#include "engines/NearestShrink.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "utils/race_handover.h"
#include "utils/simd_forms.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vmo {

namespace {

#if defined(__x86_64__)
bool BytePermutesRun() {
  static const bool have =
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") && !Avx512FormsHeldBack();
  return have;
}

// A row's leading groups of output pixels, each picked with one byte permute from the 128 source
// bytes at its first cell: `outBytes` bytes of output per group.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void PermuteGroups(uint8_t* d, const uint8_t* s, const int* from,
                                                                           const uint8_t* index, int groups, int outBytes) {
  const __mmask64 keep = outBytes == 64 ? ~__mmask64(0) : (__mmask64(1) << outBytes) - 1;
  for (int g = 0; g < groups; ++g, d += outBytes, index += 64) {
    const uint8_t* p = s + from[g];
    const __m512i picked = _mm512_permutex2var_epi8(_mm512_loadu_si512(p), _mm512_loadu_si512(index), _mm512_loadu_si512(p + 64));
    _mm512_mask_storeu_epi8(d, keep, picked);
  }
}

bool ByteShufflesRun() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

// The same with one byte shuffle from the 16 source bytes at each group's first cell. Each store
// is 16 bytes wide, the next group's overwriting what lies past this one's `outBytes`; the groups
// stop where a store would pass the row's end.
__attribute__((target("ssse3"))) void ShuffleGroups(uint8_t* d, const uint8_t* s, const int* from, const uint8_t* index,
                                                    int groups, int outBytes) {
  for (int g = 0; g < groups; ++g, d += outBytes, index += 16) {
    const __m128i picked = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from[g])),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(index)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), picked);
  }
}
#endif

}  // namespace

int NearestShrink::GroupsThatFit(int srcCols, size_t pixel, int perGroup, size_t window, size_t store) const {
  // Leading groups whose pixels lie within `window` source bytes that end inside the source row,
  // and whose `store` output bytes end inside the output row.
  const size_t rowBytes = size_t(srcCols) * pixel, outRowBytes = cols_.size() * pixel;
  int count = 0;
  for (size_t x = 0; x + size_t(perGroup) <= cols_.size(); x += size_t(perGroup), ++count) {
    const size_t first = size_t(cols_[x]) * pixel;
    if (first + window > rowBytes || size_t(cols_[x + size_t(perGroup) - 1]) * pixel + pixel - first > window ||
        x * pixel + store > outRowBytes)
      break;
  }
  return count;
}

void NearestShrink::BuildGroups(int srcCols, size_t pixel, const int* sizes, size_t candidates, size_t window, bool wideStore,
                                Groups& out) const {
  // The group size that covers the most output pixels: larger groups fit smaller ratios.
  out.count = out.perGroup = 0;
  for (size_t i = 0; i < candidates; ++i) {
    const int count = GroupsThatFit(srcCols, pixel, sizes[i], window, wideStore ? window : size_t(sizes[i]) * pixel);
    if (count * sizes[i] > out.count * out.perGroup) out.count = count, out.perGroup = sizes[i];
  }
  // Byte positions per group: 64 for the 128-byte permutes, 16 for the 16-byte shuffles (the
  // shuffle's zeroing bit is never set: every position is below 16).
  const size_t positions = window == 128 ? 64 : 16;
  out.from.clear();
  out.index.clear();
  for (size_t g = 0; g < size_t(out.count); ++g) {
    const size_t x = g * size_t(out.perGroup), first = size_t(cols_[x]) * pixel;
    out.from.push_back(int(first));
    for (size_t j = 0; j < positions; ++j) {
      const size_t px = j / pixel, byte = j % pixel;
      out.index.push_back(px < size_t(out.perGroup) ? uint8_t(size_t(cols_[x + px]) * pixel + byte - first) : 0);
    }
  }
}

void NearestShrink::Run(const cv::Mat& src, cv::Mat& dst) {
  CV_Assert(!src.empty() && !dst.empty() && src.type() == dst.type() && src.dims == 2 && dst.dims == 2);
  const size_t pixel = src.elemSize();
  if (from_ != src.size() || to_ != dst.size()) {
    from_ = src.size();
    to_ = dst.size();
    const double ifx = 1.0 / (double(dst.cols) / src.cols), ify = 1.0 / (double(dst.rows) / src.rows);
    cols_.resize(size_t(dst.cols));
    rows_.resize(size_t(dst.rows));
    for (int x = 0; x < dst.cols; ++x) cols_[size_t(x)] = std::min(cvFloor(x * ifx), src.cols - 1);
    for (int y = 0; y < dst.rows; ++y) rows_[size_t(y)] = std::min(cvFloor(y * ify), src.rows - 1);
    // Columns are taken in order: a prefix of them reads before the last source column.
    wide3_ = 0;
    while (wide3_ < dst.cols - 1 && cols_[size_t(wide3_)] < src.cols - 1) ++wide3_;
    constexpr int kOneByte[] = {64, 32, 16, 8}, kThreeBytes[] = {21, 16, 10, 5};
    BuildGroups(src.cols, 1, kOneByte, std::size(kOneByte), 128, false, groups1_);
    BuildGroups(src.cols, 3, kThreeBytes, std::size(kThreeBytes), 128, false, groups3_);
    // For the 16-byte shuffles: a 1280 to 320 row takes 4 one-byte or 2 three-byte pixels a group.
    constexpr int kOneByteNarrow[] = {16, 8, 4, 2}, kThreeBytesNarrow[] = {5, 4, 3, 2};
    BuildGroups(src.cols, 1, kOneByteNarrow, std::size(kOneByteNarrow), 16, true, narrow1_);
    BuildGroups(src.cols, 3, kThreeBytesNarrow, std::size(kThreeBytesNarrow), 16, true, narrow3_);
  }
#if defined(__x86_64__)
  const bool permutes = BytePermutesRun(), shuffles = !permutes && ByteShufflesRun();
  const Groups* groups = permutes   ? (pixel == 1 ? &groups1_ : pixel == 3 ? &groups3_ : nullptr)
                         : shuffles ? (pixel == 1 ? &narrow1_ : pixel == 3 ? &narrow3_ : nullptr)
                                    : nullptr;
#endif
  auto rows = [&](int y0, int y1) {
    // Byte stores may alias anything: the table and sizes in locals of the call, kept in registers.
    const int* const cols = cols_.data();
    const int outCols = dst.cols, wide3 = wide3_;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = src.ptr<uint8_t>(rows_[size_t(y)]);
      uint8_t* d = dst.ptr<uint8_t>(y);
      int x0 = 0;  // output pixels done by the byte permutes or shuffles
#if defined(__x86_64__)
      if (groups && groups->count > 0) {
        if (permutes) {
          PermuteGroups(d, s, groups->from.data(), groups->index.data(), groups->count, groups->perGroup * int(pixel));
        } else {
          ShuffleGroups(d, s, groups->from.data(), groups->index.data(), groups->count, groups->perGroup * int(pixel));
        }
        x0 = groups->count * groups->perGroup;
        d += size_t(x0) * pixel;
      }
#endif
      if (pixel == 1) {
        for (int x = x0; x < outCols; ++x) d[x - x0] = s[cols[x]];
      } else if (pixel == 3) {
        // A colour pixel as one four-byte move (a memcpy of a size known only at run time is a
        // call per pixel); its spare byte is overwritten by the next pixel. The last pixel, and
        // any taken from the last source column, move three bytes so nothing beyond a row is touched.
        int x = x0;
        for (; x < wide3; ++x, d += 3) std::memcpy(d, s + size_t(cols[x]) * 3, 4);
        for (; x < outCols; ++x, d += 3) std::memcpy(d, s + size_t(cols[x]) * 3, 3);
      } else {
        for (int x = 0; x < outCols; ++x, d += pixel) std::memcpy(d, s + size_t(cols[x]) * pixel, pixel);
      }
    }
  };
  // Each output row reads a whole source row from memory, waiting on it more than working: a large
  // picture's rows (a 1280x720 colour picture's 180 of 3840 bytes) in bands on the pool, one per
  // eighth of a megabyte read, as many as the threads it may use now.
  const int threads = int(std::min<size_t>(size_t(tbb::this_task_arena::max_concurrency()),
                                           tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
  const int64_t bytesRead = int64_t(dst.rows) * src.cols * int64_t(pixel);
  const int bands = std::max(1, std::min<int>({threads, dst.rows, int(bytesRead >> 17)}));
  if (bands == 1) {
    rows(0, dst.rows);
    return;
  }
  int handOver = 0;
  HANDOVER_RELEASE(&handOver);
  tbb::parallel_for(0, bands, [&](int b) {
    HANDOVER_ACQUIRE(&handOver);
    rows(int(int64_t(dst.rows) * b / bands), int(int64_t(dst.rows) * (b + 1) / bands));
    HANDOVER_RELEASE(&handOver);
  });
  HANDOVER_ACQUIRE(&handOver);
}

}  // namespace vmo
