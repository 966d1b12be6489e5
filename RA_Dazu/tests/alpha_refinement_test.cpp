// Joint-bilateral alpha upscaling and the alpha edge stabiliser.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engines/EdgeStabilizer.h"
#include "engines/UpscaleJBF.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

cv::Mat nearest(const cv::Mat& alpha, cv::Size size) {
  cv::Mat out;
  cv::resize(alpha, out, size, 0, 0, cv::INTER_NEAREST);
  return out;
}

bool same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

// A person edge at column `edge` of the guide (bright left, dark right).
cv::Mat edgeGuide(cv::Size size, int edge) {
  cv::Mat g(size, CV_8UC1, cv::Scalar(30));
  g.colRange(0, edge).setTo(220);
  return g;
}

}  // namespace

TEST(UpscaleJBF, UnrefinedPixelsKeepTheNearestNeighbourValue) {
  cv::Mat alpha(180, 320, CV_8UC1, cv::Scalar(0));
  alpha.colRange(0, 160).setTo(255);
  const cv::Size full(1280, 720);
  cv::Mat guide = edgeGuide(full, 640), out;
  for (bool binarize : {false, true}) {
    vmo::UpscaleJBF<15, 2> up(false, binarize);
    ASSERT_TRUE(up.Process(alpha, guide, cv::Mat::zeros(180, 320, CV_8UC1), out));
    EXPECT_TRUE(same(out, nearest(alpha, full)));
    // Cells within the 2-cell margin (scale 4) are never refined.
    cv::Mat border = cv::Mat::zeros(180, 320, CV_8UC1);
    border.rowRange(0, 2).setTo(255);
    border.rowRange(178, 180).setTo(255);
    border.colRange(0, 2).setTo(255);
    border.colRange(318, 320).setTo(255);
    ASSERT_TRUE(up.Process(alpha, guide, border, out));
    EXPECT_TRUE(same(out, nearest(alpha, full)));
  }
  // A mask no more than twice the margin in one direction refines nothing.
  vmo::UpscaleJBF<15, 1> up(true, false);
  cv::Mat tiny(4, 8, CV_8UC1, cv::Scalar(0)), tinyAlpha(4, 8, CV_8UC1, cv::Scalar(0));
  tinyAlpha.colRange(0, 4).setTo(255);
  ASSERT_TRUE(up.Process(tinyAlpha, edgeGuide({32, 16}, 14), cv::Mat(4, 8, CV_8UC1, cv::Scalar(255)), out));
  EXPECT_TRUE(same(out, nearest(tinyAlpha, {32, 16})));
}

TEST(UpscaleJBF, BandFollowsTheGuideEdgeInsideItsCells) {
  // The low-resolution alpha puts the edge at full-size column 640; the picture's edge is at 637.
  cv::Mat alpha(180, 320, CV_8UC1, cv::Scalar(0));
  alpha.colRange(0, 160).setTo(255);
  const cv::Size full(1280, 720);
  cv::Mat guide = edgeGuide(full, 637);
  cv::Mat mask = cv::Mat::zeros(180, 320, CV_8UC1);
  mask(cv::Rect(157, 50, 6, 80)).setTo(255);  // cells (50..129, 157..162): full rows 200..519
  struct Mode {
    bool adaptive, binarize;
  } modes[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(testing::Message() << "adaptive " << m.adaptive << " binarize " << m.binarize);
    vmo::UpscaleJBF<15, 2> up(m.adaptive, m.binarize);
    cv::Mat out;
    ASSERT_TRUE(up.Process(alpha, guide, mask, out));
    cv::Mat enlarged = nearest(alpha, full);
    // Outside the refined rows nothing changes.
    EXPECT_TRUE(same(out.rowRange(0, 200), enlarged.rowRange(0, 200)));
    EXPECT_TRUE(same(out.rowRange(520, 720), enlarged.rowRange(520, 720)));
    // Inside, the pixels between the two edges are pulled towards the picture's background.
    // (Binarized, the 9x9 majority vote may keep a pixel next to the picture's edge.)
    for (int x = m.binarize ? 639 : 637; x < 640; ++x) EXPECT_LT(out.at<uint8_t>(300, x), 155) << x;
    EXPECT_GT(out.at<uint8_t>(300, 630), 200);
    EXPECT_LT(out.at<uint8_t>(300, 645), 60);
    if (m.binarize) {
      cv::Mat band = out(cv::Rect(628, 200, 24, 320));
      EXPECT_EQ(cv::countNonZero((band != 0) & (band != 255)), 0);
    }
  }
}

TEST(UpscaleJBF, CellsOutsideAnInexactGridAndOddGuidesStayNearest) {
  // 1000x700 over 320x180: scale 3, margins 3; rows 540.. and columns 960.. are in no cell.
  cv::Mat alpha(180, 320, CV_8UC1, cv::Scalar(0));
  alpha.colRange(0, 160).setTo(255);
  cv::Mat guide(700, 1000, CV_8UC1, cv::Scalar(0)), out;
  cv::randu(guide, 0, 255);
  vmo::UpscaleJBF<15, 2> up(false, false);
  ASSERT_TRUE(up.Process(alpha, guide, cv::Mat(180, 320, CV_8UC1, cv::Scalar(255)), out));
  cv::Mat enlarged = nearest(alpha, guide.size());
  EXPECT_TRUE(same(out.rowRange(540, 700), enlarged.rowRange(540, 700)));
  EXPECT_TRUE(same(out.colRange(960, 1000), enlarged.colRange(960, 1000)));
  EXPECT_FALSE(same(out, enlarged));

  // Two- and four-channel guides leave the enlargement.
  for (int ch : {2, 4}) {
    cv::Mat g(720, 1280, CV_8UC(ch), cv::Scalar::all(100));
    ASSERT_TRUE(up.Process(alpha, g, cv::Mat(180, 320, CV_8UC1, cv::Scalar(255)), out));
    EXPECT_TRUE(same(out, nearest(alpha, g.size())));
  }
  // Three-channel guides are filtered by colour distance; far colours never index past the table.
  cv::Mat colour(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
  colour.colRange(0, 637).setTo(cv::Scalar(255, 255, 255));
  ASSERT_TRUE(up.Process(alpha, colour, cv::Mat(180, 320, CV_8UC1, cv::Scalar(255)), out));
  EXPECT_LT(out.at<uint8_t>(300, 639), 60);
  // Inputs outside the limits are refused with out untouched.
  cv::Mat keep(2, 2, CV_8UC1, cv::Scalar(7));
  EXPECT_FALSE(up.Process(alpha, cv::Mat(100, 100, CV_8UC1), cv::Mat(180, 320, CV_8UC1), keep));
  EXPECT_FALSE(up.Process(cv::Mat(), guide, cv::Mat(180, 320, CV_8UC1), keep));
  EXPECT_EQ(keep.at<uint8_t>(0, 0), 7);
}

namespace {

// A plain, one-pixel-at-a-time joint-bilateral upscaler to hold the library's result against.
struct PlainUpscaler {
  int step;
  bool adaptive, binarize;

  cv::Mat operator()(const cv::Mat& alpha, const cv::Mat& guide, const cv::Mat& mask) const {
    constexpr int R = 7;
    const float sigmaS = adaptive ? 5.0f : 15.0f;
    const float sigmas[3] = {15.0f, 40.0f, 60.0f};
    float kernel[15][15];
    double ksum = 0;
    for (int i = 0; i < 15; ++i)
      for (int j = 0; j < 15; ++j)
        ksum += kernel[i][j] = std::exp(-float((i - R) * (i - R) + (j - R) * (j - R)) / (2.0f * sigmaS * sigmaS));
    const float scale = float(1.0 / ksum);
    for (auto& row : kernel)
      for (float& k : row) k *= scale;
    std::vector<float> fixed(196608), adaptiveRows(3 * 256);
    for (int k = 0; k < 196608; ++k) fixed[size_t(k)] = std::exp(-float(k) / 7200.0f);
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 256; ++i)
        adaptiveRows[size_t(256 * r + i)] = std::exp(-float(i) * float(i) / (2.0f * sigmas[r] * sigmas[r]));
    const float* fixedRange = fixed.data();
    const float* adaptiveRange = adaptiveRows.data();

    cv::Mat a = nearest(alpha, guide.size()), out = a.clone();
    const int sy = guide.rows / mask.rows, sx = guide.cols / mask.cols;
    const int rm = int(std::ceil(7.0f / float(sy))), cm = int(std::ceil(7.0f / float(sx)));
    std::vector<cv::Point> list;
    for (int i = rm; i <= mask.rows - rm - 1; ++i)
      for (int j = cm; j <= mask.cols - cm - 1; ++j)
        if (mask.at<uint8_t>(i, j))
          for (int y = sy * i; y < sy * (i + 1); ++y)
            for (int x = sx * j; x < sx * (j + 1); ++x) list.emplace_back(x, y);

    const int ch = guide.channels();
    if (ch == 1 || ch == 3) {
      for (const cv::Point& p : list) {
        const int y = p.y, x = p.x;
        int row = 0;
        if (ch == 1 && adaptive) {
          int hi = 0, lo = 255;
          for (int dy : {-R, 0, R})
            for (int dx : {-R, 0, R}) {
              hi = std::max<int>(hi, guide.at<uint8_t>(y + dy, x + dx));
              lo = std::min<int>(lo, guide.at<uint8_t>(y + dy, x + dx));
            }
          const float s = std::clamp(float((hi - lo) / 6), 15.0f, 60.0f);
          row = s < 27.5f ? 0 : (s < 50.0f ? 1 : 2);
        }
        // Row pointers rather than at(): the test code is built unoptimised.
        const uint8_t* c = guide.ptr<uint8_t>(y) + x * ch;
        float sum = 0, total = 0;
        for (int dy = -R; dy <= R; dy += step) {
          const uint8_t* g = guide.ptr<uint8_t>(y + dy);
          const uint8_t* ar = a.ptr<uint8_t>(y + dy);
          for (int dx = -R; dx <= R; dx += step) {
            const uint8_t* q = g + (x + dx) * ch;
            float kr;
            if (ch == 1) {
              const int d = c[0] - q[0];
              kr = adaptive ? adaptiveRange[256 * row + (d < 0 ? -d : d)] : fixedRange[d * d];
            } else {
              const int d0 = c[0] - q[0], d1 = c[1] - q[1], d2 = c[2] - q[2];
              const int d = (d0 < 0 ? -d0 : d0) + (d1 < 0 ? -d1 : d1) + (d2 < 0 ? -d2 : d2);
              kr = fixedRange[d * d < 196607 ? d * d : 196607];
            }
            const float w = kr * kernel[dy + R][dx + R];
            sum += float(ar[x + dx]) * w;
            total += w;
          }
        }
        const float v = total > 0 ? sum / total : float(a.at<uint8_t>(y, x));
        out.at<uint8_t>(y, x) = binarize ? (v > 128.0f ? 255 : 0) : uint8_t(v);
      }
    }
    if (binarize) {
      const cv::Mat snap = out.clone();
      for (const cv::Point& p : list) {
        int total = 0;
        for (int dy = -4; dy <= 4; ++dy)
          for (int dx = -4; dx <= 4; ++dx) total += snap.at<uint8_t>(p.y + dy, p.x + dx);
        out.at<uint8_t>(p) = total > 10200 ? 255 : 0;
      }
    }
    return out;
  }
};

// A soft alpha, a guide with an edge, texture and flat areas, and a band reaching every border.
struct Scene {
  cv::Mat alpha, guide, mask;
  Scene(cv::Size low, cv::Size full, int channels, unsigned seed) {
    cv::RNG rng(seed);
    alpha = cv::Mat::zeros(low, CV_8UC1);
    cv::ellipse(alpha, {low.width / 2, low.height}, {low.width / 3, low.height * 3 / 4}, 0, 0, 360, cv::Scalar(255),
                cv::FILLED);
    cv::Mat noise(low, CV_8UC1);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat soft;
    cv::GaussianBlur(alpha, soft, {5, 5}, 0);
    alpha = soft;
    alpha.setTo(cv::Scalar(0), noise < 8);
    cv::Mat ring;
    cv::morphologyEx(alpha > 0, ring, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
    mask = ring.clone();
    mask.setTo(cv::Scalar(255), noise > 250);  // scattered single cells: short runs
    guide.create(full, CV_8UC(channels));
    rng.fill(guide, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(guide, guide, {7, 7}, 0);
    cv::add(guide * 0.3, cv::Scalar::all(20), guide);  // dim texture around a bright person
    guide.setTo(cv::Scalar::all(220), nearest(alpha, full) > 100);
    guide.rowRange(0, full.height / 4).setTo(cv::Scalar::all(0));  // flat: weights only from distance
  }
};

}  // namespace

TEST(UpscaleJBF, MatchesAPlainPerPixelFilterInEveryMode) {
  struct Size {
    cv::Size low, full;
  } sizes[] = {{{320, 180}, {1280, 720}}, {{160, 90}, {500, 350}}, {{40, 30}, {80, 60}}, {{64, 36}, {644, 361}}};
  for (const Size& sz : sizes)
    for (int channels : {1, 3})
      for (int step : {1, 2})
        for (bool adaptive : {false, true})
          for (bool binarize : {false, true}) {
            SCOPED_TRACE(testing::Message() << sz.full << " channels " << channels << " step " << step << " adaptive "
                                            << adaptive << " binarize " << binarize);
            const Scene scene(sz.low, sz.full, channels, unsigned(sz.full.area() + channels));
            cv::Mat out;
            if (step == 1) {
              vmo::UpscaleJBF<15, 1> up(adaptive, binarize);
              ASSERT_TRUE(up.Process(scene.alpha, scene.guide, scene.mask, out));
            } else {
              vmo::UpscaleJBF<15, 2> up(adaptive, binarize);
              ASSERT_TRUE(up.Process(scene.alpha, scene.guide, scene.mask, out));
            }
            const cv::Mat expected = PlainUpscaler{step, adaptive, binarize}(scene.alpha, scene.guide, scene.mask);
            ASSERT_EQ(out.size(), expected.size());
            EXPECT_EQ(cv::countNonZero(out != expected), 0);
            EXPECT_GT(cv::countNonZero(out != nearest(scene.alpha, sz.full)), 0);
          }
}

TEST(UpscaleJBF, BinarizedMeansNearTheThresholdMatchThePlainFilter) {
  // Alphas at and around 128, where deciding without the exact weighted mean is most at risk.
  struct Case {
    const char* name;
    int base, swing;  // cell values base + swing * (pattern in -1..1)
  } cases[] = {{"flat at the threshold", 128, 0}, {"one either side", 128, 1}, {"just below and at", 127, 1},
               {"wide around it", 128, 40}};
  const cv::Size low(80, 45), full(320, 180);
  cv::RNG rng(7);
  cv::Mat guide(full, CV_8UC1);
  rng.fill(guide, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(guide, guide, {5, 5}, 0);
  guide.colRange(0, full.width / 3).setTo(40);  // flat: every range weight equal
  for (const Case& c : cases) {
    cv::Mat pattern(low, CV_32SC1), alpha(low, CV_8UC1);
    rng.fill(pattern, cv::RNG::UNIFORM, -1, 2);
    for (int y = 0; y < low.height; ++y)
      for (int x = 0; x < low.width; ++x)
        alpha.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(c.base + c.swing * pattern.at<int>(y, x));
    const cv::Mat mask(low, CV_8UC1, cv::Scalar(255));
    for (bool adaptive : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << " adaptive " << adaptive);
      vmo::UpscaleJBF<15, 2> up(adaptive, true);
      cv::Mat out;
      ASSERT_TRUE(up.Process(alpha, guide, mask, out));
      const cv::Mat expected = PlainUpscaler{2, adaptive, true}(alpha, guide, mask);
      EXPECT_EQ(cv::countNonZero(out != expected), 0);
    }
  }
}

TEST(UpscaleJBF, BinarizedBandIsBinaryDownToTheLastRefinedRow) {
  // A person cut by the bottom of a 320x180 alpha. Margin rows (cells 178, 179: full rows
  // 712..719) keep the nearest-neighbour value, which for a soft alpha stays soft there; every
  // refined pixel, including the last refined rows 708..711, is 0 or 255.
  cv::Mat alpha(180, 320, CV_8UC1, cv::Scalar(0));
  alpha(cv::Rect(120, 60, 80, 120)).setTo(255);
  alpha.col(119).rowRange(60, 180).setTo(128);
  alpha.col(200).rowRange(60, 180).setTo(90);
  const cv::Size full(1280, 720);
  cv::Mat guide(full, CV_8UC1, cv::Scalar(30)), band;
  guide.colRange(482, 798).setTo(220);  // the picture's person, a little narrower than the alpha's
  cv::morphologyEx(alpha, band, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  for (bool adaptive : {false, true}) {
    vmo::UpscaleJBF<15, 2> up(adaptive, true);
    cv::Mat out;
    ASSERT_TRUE(up.Process(alpha, guide, band, out));
    const cv::Mat refined = out.rowRange(0, 712), margin = out.rowRange(712, 720);
    EXPECT_EQ(cv::countNonZero((refined != 0) & (refined != 255)), 0);
    EXPECT_EQ(out.at<uint8_t>(711, 477), 0);  // the soft column pulled to the picture's edge
    EXPECT_TRUE(same(margin, nearest(alpha, full).rowRange(712, 720)));
    // With a binary alpha nothing grey is left anywhere.
    cv::Mat binary = alpha > 100;
    ASSERT_TRUE(up.Process(binary, guide, band, out));
    EXPECT_EQ(cv::countNonZero((out != 0) & (out != 255)), 0);
  }
}

namespace {

struct Stabiliser {
  static constexpr int N = 20;
  cv::Mat state = vmo::CreateEdgeStabilizerState(N, N);
  cv::Mat prevColor = cv::Mat(N, N, CV_8UC3, cv::Scalar(100, 100, 100));
  cv::Mat curColor = prevColor.clone();
  cv::Mat region = cv::Mat::zeros(N, N, CV_32FC1);
  // Person on the left ten columns; the probed pixel (10, 9) sits on the outline.
  static cv::Mat alpha(bool probeOn) {
    cv::Mat a(N, N, CV_8UC1, cv::Scalar(0));
    a.colRange(0, 9).setTo(255);
    if (probeOn) a.at<uint8_t>(10, 9) = 255;
    return a;
  }
  // One frame: previous alpha with the probe `from`, new decision `to`, colour change `d`.
  uint8_t step(bool from, bool to, int d) {
    curColor = prevColor.clone();
    curColor.at<cv::Vec3b>(10, 9)[0] = uint8_t(100 + d);
    cv::Mat prev = alpha(from), cur = alpha(to);
    vmo::StabilizeEdges(state, prevColor, curColor, prev, region, cur);
    return cur.at<uint8_t>(10, 9);
  }
  int counter() const { return state.at<int8_t>(10, 9); }
};

}  // namespace

TEST(EdgeStabilizer, FlipsAtTheOutlineFollowTheColourRules) {
  struct Case {
    bool from, to;
    int colourChange;
    uint8_t result;
  } cases[] = {
      {false, true, 30, 0},     // new foreground with a small change goes back
      {false, true, 40, 255},   // a change above 39 is real
      {true, false, 30, 0},     // new background needs a change of 24 or less to go back
      {true, false, 20, 255},   // ... and goes back with 20
      {false, false, 0, 0},     // no flip, no change
  };
  for (const Case& c : cases) {
    Stabiliser s;
    EXPECT_EQ(s.step(c.from, c.to, c.colourChange), c.result)
        << c.from << "->" << c.to << " change " << c.colourChange;
  }
}

TEST(EdgeStabilizer, SaturatedCountersConfirmAndStayBounded) {
  Stabiliser s;
  for (int i = 0; i < 12; ++i) s.step(false, false, 0);
  EXPECT_EQ(s.counter(), -5);
  // Ten frames of foreground from -5: the counter reaches 5, after which a new foreground holds.
  for (int i = 0; i < 10; ++i) s.step(true, true, 0);
  EXPECT_EQ(s.counter(), 5);
  EXPECT_EQ(s.step(false, true, 10), 255);
  for (int i = 0; i < 30; ++i) s.step(i % 3 == 0, i % 2 == 0, 5);
  double lo, hi;
  cv::minMaxLoc(s.state, &lo, &hi);
  EXPECT_GE(lo, -5);
  EXPECT_LE(hi, 5);
  // A counter at -5 confirms a new background even with a small colour change.
  Stabiliser b;
  for (int i = 0; i < 6; ++i) b.step(false, false, 0);
  EXPECT_EQ(b.step(true, false, 10), 0);
}

// A portrait frame's colour is a view into a wider canvas: each row is read at its own pitch.
TEST(EdgeStabilizer, ColourViewsInAWiderCanvasStabiliseAsTheirCopies) {
  Stabiliser packed, viewed;
  cv::Mat prevCanvas(Stabiliser::N, Stabiliser::N + 7, CV_8UC3, cv::Scalar::all(255));
  cv::Mat curCanvas = prevCanvas.clone();
  cv::Mat prevView = prevCanvas.colRange(0, Stabiliser::N), curView = curCanvas.colRange(0, Stabiliser::N);
  ASSERT_FALSE(curView.isContinuous());
  const struct {
    bool from, to;
    int d;
  } steps[] = {{false, true, 30}, {false, true, 40}, {true, false, 20}, {true, false, 30}, {false, true, 0}};
  for (const auto& s : steps) {
    const uint8_t expected = packed.step(s.from, s.to, s.d);
    viewed.prevColor.copyTo(prevView);
    viewed.curColor = viewed.prevColor.clone();
    viewed.curColor.at<cv::Vec3b>(10, 9)[0] = uint8_t(100 + s.d);
    viewed.curColor.copyTo(curView);
    cv::Mat prev = Stabiliser::alpha(s.from), cur = Stabiliser::alpha(s.to);
    vmo::StabilizeEdges(viewed.state, prevView, curView, prev, viewed.region, cur);
    EXPECT_EQ(cur.at<uint8_t>(10, 9), expected);
    EXPECT_EQ(viewed.counter(), packed.counter());
  }
}

TEST(EdgeStabilizer, FlipsOffTheOutlineOrInARegionAreLeftAlone) {
  Stabiliser s;
  s.region.at<float>(10, 9) = 1.0f;
  EXPECT_EQ(s.step(false, true, 0), 255);
  // A lone flip far from any outline: the band is empty there.
  cv::Mat state = vmo::CreateEdgeStabilizerState(20, 20), colour(20, 20, CV_8UC3, cv::Scalar::all(9));
  cv::Mat prev(20, 20, CV_8UC1, cv::Scalar(255)), cur = prev.clone(), region = cv::Mat::zeros(20, 20, CV_32FC1);
  cur.setTo(0);
  vmo::StabilizeEdges(state, colour, colour, prev, region, cur);
  EXPECT_EQ(cv::countNonZero(cur), 0);
  cv::Mat wrong(10, 10, CV_8UC1);
  EXPECT_THROW(vmo::StabilizeEdges(state, colour, colour, wrong, region, cur), std::invalid_argument);
}
