// Colour conversion, scalers and flip: the YUV constants, vector == integer, refused sizes, row order.
#include "utils/buffer_helper.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Both arguments are still evaluated without ASan, so the code calling these macros compiles the
// same way in either build.
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

using Encoder = bool (*)(const unsigned char*, unsigned char**, int, int, int);

struct Planes {
  // Exactly the sizes of the data model, so a write past a plane is a heap overflow under ASan.
  std::vector<unsigned char> y, u, v;
  // Chroma is halved on both axes: 34x4 gives 136 luma bytes and 17 * 2 = 34 bytes for each chroma
  // plane. An odd side is rounded down there.
  Planes(int w, int h, unsigned char fill = 0xAB)
      : y(size_t(w) * h, fill), u(size_t(w / 2) * (h / 2), fill), v(size_t(w / 2) * (h / 2), fill) {}
  // The pointers are borrowed from the vectors, so they hold only while this object lives. Callers
  // keep the array in a variable because the encoders take a pointer to the first plane pointer.
  std::array<unsigned char*, 3> ptrs() { return {y.data(), u.data(), v.data()}; }
};

// A BGR picture whose row padding is poisoned under ASan, so reading past a row's last pixel faults.
class PaddedBgr {
public:
  // The whole buffer, padding included, is filled with random bytes first and the padding poisoned
  // afterwards; the other way round, the fill itself would trip ASan.
  PaddedBgr(int w, int h, int pad, std::mt19937& rng) : w_(w), h_(h), step_(w * 3 + pad), data_(size_t(step_) * h) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : data_) b = static_cast<unsigned char>(byte(rng));
    if (pad > 0)
      for (int r = 0; r < h; ++r) POISON(data_.data() + size_t(r) * step_ + w * 3, size_t(pad));
  }
  // The body runs before data_ is destroyed, so the marks are lifted while the buffer is still
  // owned, and none outlive it on the heap.
  ~PaddedBgr() { UNPOISON(data_.data(), data_.size()); }
  const unsigned char* data() const { return data_.data(); }
  // Bytes from one row to the next, padding included; tests negate it to ask for a bottom-up read.
  int step() const { return step_; }

private:
  // step_ has to stay declared before data_, because members are initialised in this order and the
  // size of data_ is computed from step_.
  int w_, h_, step_;
  std::vector<unsigned char> data_;
};

// Asks the processor at run time, not the build flags, so one binary can skip the vector
// comparison where it cannot run.
bool HaveSse42() { return cv::checkHardwareSupport(CV_CPU_SSE4_2); }

}  // namespace

TEST(BgrToYuv420, ConstantsOnBlackWhiteRed) {
  struct Case {
    const char* what;
    unsigned char b, g, r;
    unsigned char y, u, v;       // integer and vector forms
    unsigned char fy, fu, fv;    // floating-point form
  };
  // Black and white fix the ends of the luma range, 16 and 235, with neutral chroma 128. Red is
  // where the forms part by one: 82, 90, 240 for integer and vector, 81, 91, 239 for floating
  // point.
  const Case cases[] = {
      {"black", 0, 0, 0, 16, 128, 128, 16, 128, 128},
      {"white", 255, 255, 255, 235, 128, 128, 235, 128, 128},
      {"red", 0, 0, 255, 82, 90, 240, 81, 91, 239},
  };
  // 34 pixels wide: two vector blocks' worth of columns and a tail for the integer formulas.
  const int w = 34, h = 4;
  for (const Case& c : cases) {
    std::vector<unsigned char> bgr(size_t(w) * h * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) bgr[i] = c.b, bgr[i + 1] = c.g, bgr[i + 2] = c.r;
    struct Variant {
      const char* name;
      Encoder fn;
      unsigned char y, u, v;
    };
    // The dispatcher is held to the integer values, so whichever form it picks must give the same
    // picture.
    const Variant variants[] = {{"Int", vmo::BGRToYUV420_Int, c.y, c.u, c.v},
                                {"SSEOpt", vmo::BGRToYUV420_SSEOpt, c.y, c.u, c.v},
                                {"dispatch", vmo::BGRToYUV420, c.y, c.u, c.v},
                                {"Float", vmo::BGRToYUV420_Float, c.fy, c.fu, c.fv}};
    for (const Variant& var : variants) {
      SCOPED_TRACE(std::string(c.what) + " " + var.name);
      // Fresh planes start at 0xAB (171), which is none of the expected values, so a sample the
      // encoder skips fails the comparison below.
      Planes p(w, h);
      auto ptrs = p.ptrs();
      ASSERT_TRUE(var.fn(bgr.data(), ptrs.data(), w, h, w * 3));
      for (unsigned char y : p.y) ASSERT_EQ(y, var.y);
      for (unsigned char u : p.u) ASSERT_EQ(u, var.u);
      for (unsigned char v : p.v) ASSERT_EQ(v, var.v);
    }
  }
}

TEST(YuvToBgr, BlackAndWhite) {
  struct Case {
    unsigned char y, u, v, bgr;
  } const cases[] = {{16, 128, 128, 0}, {235, 128, 128, 255}};
  for (const Case& c : cases) {
    const int w = 4, h = 2;
    // The output starts at 7, neither 0 nor 255, so an unwritten byte cannot pass for black or
    // white.
    std::vector<unsigned char> y(w * h, c.y), u(2, c.u), v(2, c.v), bgr(w * h * 3, 7);
    const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    ASSERT_TRUE(vmo::YUV420ToBGR(planes, bgr.data(), w, h, w * 3));
    for (unsigned char b : bgr) EXPECT_EQ(b, c.bgr);
  }
}

TEST(BgrToYuv420, ChromaComesFromTopLeftPixelOfEachBlock) {
  // Pixel (0,0) red, the other three white: no averaging, so chroma is red's.
  std::vector<unsigned char> bgr = {0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  // Averaging the block would give u = (90 + 3 * 128) / 4 = 118 and v = (240 + 3 * 128) / 4 = 156
  // instead of red's 90 and 240.
  for (Encoder fn : {vmo::BGRToYUV420_Int, vmo::BGRToYUV420_SSEOpt}) {
    Planes p(2, 2);
    auto ptrs = p.ptrs();
    ASSERT_TRUE(fn(bgr.data(), ptrs.data(), 2, 2, 6));
    EXPECT_EQ(p.y, (std::vector<unsigned char>{82, 235, 235, 235}));
    EXPECT_EQ(p.u[0], 90);
    EXPECT_EQ(p.v[0], 240);
  }
}

TEST(BgrToYuv420, NegativeStepReadsBottomRowFirst) {
  // Top row red, bottom row blue; a packed and a padded bottom-up source.
  for (int pad : {0, 5}) {
    SCOPED_TRACE(pad);
    // 18 columns take the vector form through one block of 16 and a tail of 2. With a pad of 5 the
    // step is 59 bytes, so a reader that assumed 54 would drift off the row.
    const int w = 18, h = 2, step = w * 3 + pad;
    std::vector<unsigned char> bgr(size_t(step) * h, 0);
    for (int x = 0; x < w; ++x) {
      bgr[x * 3 + 2] = 255;         // red, row 0
      bgr[step + x * 3 + 0] = 255;  // blue, row 1
    }
    for (Encoder fn : {vmo::BGRToYUV420_Int, vmo::BGRToYUV420_SSEOpt, vmo::BGRToYUV420_Float}) {
      Planes p(w, h);
      auto ptrs = p.ptrs();
      // The pointer stays at the start of the buffer even though the step is negative: the encoder
      // finds the last row itself. Passing a pointer to the last row would make it read outside
      // the buffer.
      ASSERT_TRUE(fn(bgr.data(), ptrs.data(), w, h, -step));
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(p.y[x], fn == vmo::BGRToYUV420_Float ? 40 : 41) << x;  // blue first
        EXPECT_EQ(p.y[w + x], fn == vmo::BGRToYUV420_Float ? 81 : 82) << x;
      }
    }
  }
}

TEST(YuvToBgr, NegativeStepWritesBottomRowFirst) {
  const int w = 2, h = 2;
  std::vector<unsigned char> y = {235, 235, 16, 16}, u(1, 128), v(1, 128), bgr(w * h * 3, 7);
  const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  // Here too the pointer is the start of the output. The white plane row 0 lands in the last
  // buffer row, so the first six bytes come out black.
  ASSERT_TRUE(vmo::YUV420ToBGR_Int(planes, bgr.data(), w, h, -w * 3));
  EXPECT_EQ(bgr, (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255}));
}

TEST(BgrToYuv420, VectorEqualsIntegerOnRandomSizes) {
  if (!HaveSse42()) GTEST_SKIP() << "processor without SSE4.2";
  std::mt19937 rng(1234);
  // The fixed widths sit around multiples of 16: below one block (2, 14), exact blocks (16, 32),
  // and blocks with short or long tails (18, 30, 34, 46).
  std::vector<std::pair<int, int>> sizes = {{2, 2}, {14, 2}, {16, 2}, {18, 4}, {30, 6}, {32, 2}, {34, 2}, {46, 8}};
  std::uniform_int_distribution<int> halfW(1, 150), halfH(1, 12);
  // Doubling keeps both sides even, as the encoders refuse odd ones; widths run from 2 to 300 and
  // heights from 2 to 24.
  for (int i = 0; i < 40; ++i) sizes.emplace_back(2 * halfW(rng), 2 * halfH(rng));
  for (auto [w, h] : sizes) {
    for (int pad : {0, 1, 7}) {
      for (int dir : {1, -1}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " pad " << pad << " dir " << dir);
        PaddedBgr src(w, h, pad, rng);
        // The two sets start with different fills, so a sample that neither encoder writes shows
        // up as 1 against 2 instead of comparing equal.
        Planes a(w, h, 1), b(w, h, 2);
        auto pa = a.ptrs(), pb = b.ptrs();
        ASSERT_TRUE(vmo::BGRToYUV420_Int(src.data(), pa.data(), w, h, dir * src.step()));
        ASSERT_TRUE(vmo::BGRToYUV420_SSEOpt(src.data(), pb.data(), w, h, dir * src.step()));
        ASSERT_EQ(a.y, b.y);
        ASSERT_EQ(a.u, b.u);
        ASSERT_EQ(a.v, b.v);
      }
    }
  }
}

TEST(BgrToYuv420, RefusesSizesThatOverrunThePlanes) {
  std::vector<unsigned char> bgr(64 * 3, 50);
  struct Case {
    // Odd width, odd height, both odd, zero and negative. For 3x2 the chroma width would round
    // down to 1 while the luma row has 3 pixels, leaving the last column without a chroma sample.
    int w, h;
  } const cases[] = {{3, 2}, {2, 3}, {17, 4}, {1, 1}, {0, 2}, {2, 0}, {-2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // The planes hold only 4x4, far less than 17x4 needs, so the refusal has to come before the
    // first write. The fills checked below show that nothing was touched.
    Planes p(4, 4, 0xAB);
    auto ptrs = p.ptrs();
    for (Encoder fn : {vmo::BGRToYUV420_Int, vmo::BGRToYUV420_SSEOpt, vmo::BGRToYUV420_Float, vmo::BGRToYUV420})
      EXPECT_FALSE(fn(bgr.data(), ptrs.data(), c.w, c.h, 3 * 17));
    const unsigned char* cptrs[3] = {p.y.data(), p.u.data(), p.v.data()};
    std::vector<unsigned char> out(64 * 3, 0xCD);
    EXPECT_FALSE(vmo::YUV420ToBGR(cptrs, out.data(), c.w, c.h, 3 * 17));
    for (unsigned char b : p.y) ASSERT_EQ(b, 0xAB);
    for (unsigned char b : out) ASSERT_EQ(b, 0xCD);
  }
  // Missing buffers.
  Planes p(2, 2);
  // Size and step are valid from here on, so only the null pointer can cause the refusal: the
  // source, the plane array, then one plane inside a good array.
  auto ptrs = p.ptrs();
  EXPECT_FALSE(vmo::BGRToYUV420_Int(nullptr, ptrs.data(), 2, 2, 6));
  EXPECT_FALSE(vmo::BGRToYUV420_SSEOpt(bgr.data(), nullptr, 2, 2, 6));
  ptrs[1] = nullptr;
  EXPECT_FALSE(vmo::BGRToYUV420_Int(bgr.data(), ptrs.data(), 2, 2, 6));
}

TEST(HFlip, TurnsRowsUpsideDown) {
  std::vector<unsigned char> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // One row's worth of scratch for the widest case, 3 bytes.
  unsigned char scratch[3];
  // The arguments are bytes per row, then rows. Despite the name, the order of the rows is
  // reversed and the bytes within a row keep theirs; with an odd count the middle row stays put.
  vmo::HFlip(rows.data(), 3, 3, scratch);
  EXPECT_EQ(rows, (std::vector<unsigned char>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  std::vector<unsigned char> one = {1, 2, 3};
  vmo::HFlip(one.data(), 3, 1, scratch);
  EXPECT_EQ(one, (std::vector<unsigned char>{1, 2, 3}));
  std::vector<unsigned char> four = {1, 2, 3, 4};
  vmo::HFlip(four.data(), 1, 4, scratch);
  EXPECT_EQ(four, (std::vector<unsigned char>{4, 3, 2, 1}));
}

TEST(NearestNeighbour, PicksFloorOfInverseScale) {
  // 4x4 single-byte picture, value 10*row + col, halved.
  std::vector<unsigned char> src(16);
  for (int i = 0; i < 16; ++i) src[i] = static_cast<unsigned char>(10 * (i / 4) + i % 4);
  std::vector<unsigned char> dst(4, 0xEE);
  // No target size is passed: it follows from the source size and the scale, 4 * 0.5 = 2. Target
  // column 1 reads source column floor(1 / 0.5) = 2, and rows likewise, hence 0, 2, 20, 22.
  vmo::ResizeSqrPixel_NN_C1(src.data(), 4, 4, 4, dst.data(), 2, 0.5, 0.5);
  EXPECT_EQ(dst, (std::vector<unsigned char>{0, 2, 20, 22}));

  // Four-byte pixels: three bytes copied, the fourth left as it was.
  std::vector<unsigned char> src4 = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<unsigned char> dst4(16, 0xEE);
  // Doubling the width only: target columns 0 to 3 read source columns 0, 0, 1, 1.
  vmo::ResizeSqrPixel_NN(src4.data(), 2, 1, 8, dst4.data(), 16, 2.0, 1.0, 4);
  EXPECT_EQ(dst4, (std::vector<unsigned char>{1, 2, 3, 0xEE, 1, 2, 3, 0xEE, 5, 6, 7, 0xEE, 5, 6, 7, 0xEE}));
}

namespace {
// The bilinear formulas per pixel, without tables or row reuse, to check the scaler's bookkeeping.
unsigned char BilinearReference(const std::vector<unsigned char>& src, int sw, int sh, double fx, double fy, int x,
                                int y, int c) {
  // Maps a target pixel's centre back to the source and splits it into an index and two weights
  // out of 2048. Halving, d = 0 gives s = 0.5, index 0 and weights 1024 and 1024. The index stops
  // at size - 2 so that its right or lower neighbour exists, which needs a size of at least 2.
  // Each weight is truncated alone, so a fraction of 0.3 gives 1433 + 614 = 2047.
  auto axis = [](int d, int size, double f, int& i, int& w0, int& w1) {
    const float s = float((d + 0.5) * (1.0 / f) - 0.5);
    const float fr = s - std::floor(s);
    i = std::min(std::max(int(std::floor(s)), 0), size - 2);
    w0 = int((1.0f - fr) * 2048.0f);
    w1 = int(fr * 2048.0f);
  };
  int xi, xw0, xw1, yi, yw0, yw1;
  axis(x, sw, fx, xi, xw0, xw1);
  axis(y, sh, fy, yi, yw0, yw1);
  // Mixes two neighbours in one row, 4 bytes apart because pixels have four channels; the shift by
  // 11 divides by 2048 and drops the remainder.
  auto h = [&](int row) {
    const unsigned char* p = &src[(size_t(row) * sw + xi) * 4 + c];
    return (p[0] * xw0 + p[4] * xw1) >> 11;
  };
  // Rows are mixed after columns, with a second truncation. The order matters for an exact match,
  // since rounding once at the end could differ by one.
  return static_cast<unsigned char>((yw0 * h(yi) + yw1 * h(yi + 1)) >> 11);
}
}  // namespace

TEST(Bilinear, HalvingAveragesBlocks) {
  const int sw = 4, sh = 4;
  std::vector<unsigned char> src(sw * sh * 4);
  for (int i = 0; i < sw * sh; ++i)
    for (int c = 0; c < 4; ++c) src[i * 4 + c] = static_cast<unsigned char>(10 * (i / sw) + (i % sw) + c);
  std::vector<unsigned char> dst(2 * 2 * 4, 0);
  vmo::ResizeSqrPixel_8u_C4R_OP2_2(src.data(), sw, sh, sw * 4, dst.data(), 2 * 4, 0.5, 0.5);
  // Block (rows 0-1, cols 0-1) of channel 0: ((0+1)/2 + (10+11)/2) / 2 truncated at each step.
  EXPECT_EQ(dst[0], (0 + 10) / 2);
  EXPECT_EQ(dst[4], (2 + 12) / 2);
  EXPECT_EQ(dst[8], (20 + 30) / 2);
  // Last pixel, channel 3: 25 and 26 give 25, 35 and 36 give 35, and the mean is 30.
  EXPECT_EQ(dst[12 + 3], (22 + 32) / 2 + 3);
}

TEST(Bilinear, MatchesPerPixelFormulasAtManyScales) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  const int sw = 23, sh = 17;
  std::vector<unsigned char> src(size_t(sw) * sh * 4);
  for (auto& b : src) b = static_cast<unsigned char>(byte(rng));
  for (double f : {0.3, 0.5, 0.77, 1.0, 1.5, 2.0, 3.3}) {
    SCOPED_TRACE(f);
    // The vertical scale differs from the horizontal one, so a scaler that mixed up the axes would
    // not match.
    const double fy = 0.9 * f;
    // The target size has to be rounded down as the scaler does it, because dst is allocated to
    // exactly this size. At 0.3 the 23x17 source becomes 6x4.
    const int dw = int(std::floor(sw * f)), dh = int(std::floor(sh * fy));
    std::vector<unsigned char> dst(size_t(dw) * dh * 4, 0);
    vmo::ResizeSqrPixel_8u_C4R_OP2_2(src.data(), sw, sh, sw * 4, dst.data(), dw * 4, f, fy);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x)
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(dst[(size_t(y) * dw + x) * 4 + c], BilinearReference(src, sw, sh, f, fy, x, y, c))
              << x << "," << y << "," << c;
  }
}
