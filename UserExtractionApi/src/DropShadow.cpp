// DropShadow: 16-bit summed-area counts of user pixels and a table from count to shadow opacity.
#include "DropShadow.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <memory>

#include "frames/VmoFrame.h"
#include "vmolog.h"

namespace vmo {
namespace {
// Turns the area around a cut-out into a soft shadow in two passes. The first, serial pass builds
// a summed-area table of non-zero alpha. The second, parallel by rows, gets each pixel's neighbour
// count from four entries of it and rewrites alpha and colour in place. The first must finish
// before the second starts, because the second overwrites the alpha that was counted. A fixed
// lookup table turns the count into an opacity, which is then scaled into lo..hi.
vmo::logapi::Logger gDropShadowLog("velmora_api");

// The start is exclusive and the end inclusive, which centres the window: at row 100, r0 is 89 and
// r1 is 110, covering rows 90 to 110, 21 in all.
constexpr int kBefore = 11;  // rows and columns r0 / c0 sit this far before the pixel (exclusive)
constexpr int kAfter = 10;   // and r1 / c1 this far after it (inclusive)

// (first count, opacity) where the table's value changes.
constexpr uint16_t kSteps[][2] = {
    {0, 0}, {64, 1}, {73, 2}, {80, 3}, {88, 4}, {91, 5}, {97, 6}, {101, 7},
    {104, 8}, {106, 9}, {110, 10}, {113, 11}, {114, 12}, {117, 13}, {119, 14}, {120, 15},
    {123, 16}, {124, 17}, {127, 18}, {129, 19}, {130, 20}, {131, 21}, {134, 22}, {135, 23},
    {136, 24}, {138, 25}, {141, 27}, {143, 28}, {144, 29}, {145, 30}, {146, 31}, {148, 32},
    {150, 33}, {151, 34}, {152, 35}, {153, 36}, {154, 37}, {155, 38}, {156, 39}, {157, 40},
    {159, 42}, {160, 43}, {161, 44}, {162, 45}, {163, 46}, {164, 47}, {165, 48}, {166, 49},
    {167, 51}, {169, 52}, {170, 54}, {171, 55}, {173, 57}, {174, 58}, {175, 59}, {176, 61},
    {177, 62}, {178, 64}, {180, 66}, {181, 67}, {182, 68}, {183, 70}, {184, 71}, {185, 73},
    {186, 74}, {187, 76}, {188, 77}, {190, 80}, {191, 81}, {193, 83}, {194, 84}, {195, 85},
    {196, 87}, {197, 88}, {198, 89}, {199, 91}, {200, 92}, {201, 95}, {203, 96}, {204, 98},
    {205, 100}, {207, 103}, {209, 104}, {210, 107}, {215, 108}, {216, 109}, {219, 112}, {226, 113},
    {251, 114}, {253, 117}, {262, 119}, {263, 124}, {264, 125}, {269, 126}, {271, 130}, {278, 132},
    {280, 134}, {286, 146}, {288, 148}, {289, 149}, {307, 153}, {347, 160}, {356, 161}, {368, 181},
    {369, 185},
};

// An opacity holds until the next step's count, so counts 138 to 140 give 25 and 141 gives 27. The
// single forward walk needs kSteps sorted by count.
std::array<uint8_t, 442> BuildTable() {
  std::array<uint8_t, 442> t{};
  size_t s = 0;
  for (size_t n = 0; n < t.size(); ++n) {
    while (s + 1 < std::size(kSteps) && kSteps[s + 1][0] <= n) ++s;
    t[n] = static_cast<uint8_t>(kSteps[s][1]);
  }
  return t;
}
}  // namespace

const std::array<uint8_t, 442>& DropShadowTable() {
  static const std::array<uint8_t, 442> table = BuildTable();
  return table;
}

bool DropShadow(cv::Mat& color, cv::Mat& alpha, uint8_t lo, uint8_t hi) {
  if (color.empty() || color.type() != CV_8UC3 || alpha.type() != CV_8UC1 || color.size() != alpha.size()) {
    VMOLOG(gDropShadowLog, 3,
           "Drop shadow skipped: colour " << color.cols << "x" << color.rows << " and alpha " << alpha.cols << "x"
                                          << alpha.rows << " do not match");
    return false;
  }
  const int W = alpha.cols, H = alpha.rows;
  const auto& table = DropShadowTable();

  // Counts wrap modulo 65536; window differences stay exact because a window holds at most 441.
  auto sat = std::make_unique<uint16_t[]>(size_t(W) * size_t(H));
  for (int y = 0; y < H; ++y) {
    const uint8_t* a = alpha.ptr<uint8_t>(y);
    uint16_t* s = sat.get() + size_t(y) * W;
    const uint16_t* above = y > 0 ? s - W : nullptr;
    uint16_t run = 0;
    for (int x = 0; x < W; ++x) {
      run = static_cast<uint16_t>(run + (a[x] != 0));
      s[x] = above ? static_cast<uint16_t>(above[x] + run) : run;
    }
  }

  // With lo above hi the range is 0, so shadow pixels stay at lo.
  const int range = std::max(0, int(hi) - int(lo));
  // Each pixel reads only its own alpha and the counts built above, so rows run in parallel.
  tbb::parallel_for(tbb::blocked_range<int>(0, H, 16), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      const int r0 = y < kBefore ? 0 : y - kBefore;
      const int r1 = std::min(y + kAfter, H - 1);
      const uint16_t* s0 = sat.get() + size_t(r0) * W;
      const uint16_t* s1 = sat.get() + size_t(r1) * W;
      uint8_t* a = alpha.ptr<uint8_t>(y);
      uint8_t* c = color.ptr<uint8_t>(y);
      for (int x = 0; x < W; ++x) {
        // Only full opacity keeps its colour; partial alpha counts as user in the sums but is
        // itself replaced by shadow.
        if (a[x] == 255) {
          a[x] = hi;
          continue;
        }
        const int c0 = x < kBefore ? 0 : x - kBefore;
        const int c1 = std::min(x + kAfter, W - 1);
        // The operands promote to int, so the cast back to 16 bits undoes a wrap: 4 - 65530
        // becomes 10.
        const uint16_t n = static_cast<uint16_t>(s1[c1] - s0[c1] - s1[c0] + s0[c0]);
        // Leaving early keeps the colour even when lo is 0, where the code below would blacken it.
        if (n == 0) {
          a[x] = lo;
          continue;
        }
        // With lo 50, hi 200 and n 200, the table gives 92, so v is 50 + 54 = 104 and a colour
        // value of 208 becomes 100.
        const uint8_t v = static_cast<uint8_t>(lo + table[std::min<size_t>(n, 441)] * range / 255);
        a[x] = v;
        uint8_t* p = c + 3 * x;
        if (v) {
          p[0] = static_cast<uint8_t>(p[0] * lo / v);
          p[1] = static_cast<uint8_t>(p[1] * lo / v);
          p[2] = static_cast<uint8_t>(p[2] * lo / v);
        } else {
          p[0] = p[1] = p[2] = 0;
        }
      }
    }
  });
  return true;
}

bool DropShadow(Frame& frame, uint8_t lo, uint8_t hi) {
  return DropShadow(frame.colorOut.Mat(), frame.alphaOut.Mat(), lo, hi);
}

}  // namespace vmo
