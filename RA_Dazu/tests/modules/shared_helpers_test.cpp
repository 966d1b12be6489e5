// Shared module helpers: chroma histogram, colour-change model, processing-size mapper, and the
// test scene the module tests build on.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <boost/lexical_cast.hpp>

#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "ModuleScene.h"
#include "modules/ColorChangeModel.h"
#include "modules/FrameAccess.h"
#include "modules/ProcessingSizeMapper.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

namespace {

// Checks the shared helpers against values worked out by hand or by plain per-pixel loops. The
// colour model tests fill a histogram directly or through Update, then look at its total, its bins
// or the scores drawn from it. They pass in the conversion below, which unpacks a colour's three
// bytes, lowest first, so means and variances can be given in plain channel values. The mapper
// tests call Init first, because the sizes, crop offsets and block copies depend on it. The last
// test checks that the planes and users of the generated scene agree with each other.
cv::Vec3f Identity(uint32_t c) { return {float(c & 255u), float((c >> 8) & 255u), float((c >> 16) & 255u)}; }

// The bins lie row by row with 32 columns, so s selects the row and f the column.
float BinAt(const ChromaHistogram& h, int s, int f) { return h.binData[s * 32 + f]; }

TEST(ChromaHistogram, VotesAtCornersAndInside) {
  ChromaHistogram h;
  h.AddSample(0);
  // A sample gives 3 votes to its own bin and 1 to each direct neighbour. In a corner only two
  // neighbours exist, and the total counts just the votes cast: 3 + 1 + 1 = 5.
  EXPECT_EQ(h.total, 5.0f);
  EXPECT_EQ(BinAt(h, 0, 0), 3.0f);
  EXPECT_EQ(BinAt(h, 1, 0), 1.0f);
  EXPECT_EQ(BinAt(h, 0, 1), 1.0f);

  h.Clear();
  h.AddSample(255 + 256 * 255);
  EXPECT_EQ(h.total, 5.0f);
  EXPECT_EQ(BinAt(h, 31, 31), 3.0f);
  EXPECT_EQ(BinAt(h, 30, 31), 1.0f);
  EXPECT_EQ(BinAt(h, 31, 30), 1.0f);
  EXPECT_EQ(cv::sum(h.bins)[0], 5.0);

  h.Clear();
  // The low byte gives f and the next byte s, each divided by 8: 100 / 8 = 12 and 60 / 8 = 7. All
  // four neighbours exist here, so the total is 3 + 4 = 7.
  h.AddSample(100 + 256 * 60);  // f 12, s 7
  EXPECT_EQ(h.total, 7.0f);
  EXPECT_EQ(BinAt(h, 7, 12), 3.0f);
  EXPECT_EQ(cv::sum(h.bins)[0], 7.0);
  EXPECT_EQ(ChromaHistogram::Bin(100 + 256 * 60), 7 * 32 + 12);
}

TEST(ColorChangeModel, ReadsParametersAndRefusesMalformedText) {
  ColorChangeModel defaults({}, Identity);
  EXPECT_EQ(defaults.count_confidence_threshold, 10);
  EXPECT_EQ(defaults.variance_threshold, 225.0f);
  EXPECT_EQ(defaults.max_histogram_sum, 2000000.0f);
  EXPECT_THROW(ColorChangeModel({{"variance_threshold", "abc"}}, Identity), boost::bad_lexical_cast);
  EXPECT_THROW(ColorChangeModel({}, nullptr), std::invalid_argument);
}

TEST(ColorChangeModel, NormalizeScalesDownPastTheMaximum) {
  ColorChangeModel model({}, Identity);
  model.histogram.bins.setTo(cv::Scalar(40.0f));
  // The total is set apart from the bins, whose real sum is far lower, so it is the stored total
  // that exceeds the maximum of 2000000. Total and bins then shrink by the same factor, 100000 /
  // 4000000 = 1/40, which turns 40 into 1.
  model.histogram.total = 4000000.0f;
  model.Normalize();
  EXPECT_FLOAT_EQ(model.histogram.total, 100000.0f);
  EXPECT_FLOAT_EQ(model.histogram.binData[17], 1.0f);

  model.Normalize();  // below the maximum: unchanged
  EXPECT_FLOAT_EQ(model.histogram.total, 100000.0f);
}

TEST(ColorChangeModel, UpdateLearnsOnlyConfidentStableMovedPixels) {
  // One pixel per case: count, variances, colour far from the mean or not.
  struct Case {
    int count;
    cv::Vec3f variance;
    bool moved;
    bool learns;
  };
  // The count must be above 10, so 11 learns and 10 does not. {225, 10, 10} sums to only 245 and
  // fails on the single-channel limit, while {150, 150, 10} passes that limit and fails on the
  // sum.
  const std::vector<Case> cases = {
      {11, {10, 10, 10}, true, true},    {10, {10, 10, 10}, true, false},   {0, {10, 10, 10}, true, false},
      {50, {225, 10, 10}, true, false},  {50, {10, 10, 225}, true, false},  {50, {224, 10, 10}, true, true},
      {50, {150, 150, 10}, true, false},  // sum 310 >= 300
      {50, {10, 10, 10}, false, false},
  };
  const int n = static_cast<int>(cases.size());
  cv::Mat colour(1, n, CV_8UC3, cv::Scalar(200, 200, 200));
  cv::Mat hsv(1, n, CV_8UC3, cv::Scalar(40, 80, 200));
  cv::Mat mask(1, n, CV_8UC1, cv::Scalar(255));
  cv::Mat mean(1, n, CV_32FC3), variance(1, n, CV_32FC3), count(1, n, CV_32SC1);
  for (int i = 0; i < n; ++i) {
    // The picture is 200 in each channel: a mean of 100 is far away and counts as moved, while
    // 190, 200, 210 differs by at most 10 and does not.
    mean.at<cv::Vec3f>(0, i) = cases[i].moved ? cv::Vec3f(100, 100, 100) : cv::Vec3f(190, 200, 210);
    variance.at<cv::Vec3f>(0, i) = cases[i].variance;
    count.at<int32_t>(0, i) = cases[i].count;
  }
  for (int i = 0; i < n; ++i) {
    // A new model and a mask with one open pixel keep the cases apart, so the total belongs to
    // case i alone.
    ColorChangeModel model({}, Identity);
    cv::Mat one = cv::Mat::zeros(1, n, CV_8UC1);
    one.at<uint8_t>(0, i) = 255;
    model.Update(colour, hsv, one, mean, variance, count);
    // Hue 40 and saturation 80 fall in f 5, s 10, away from the histogram's border, so one learned
    // pixel adds exactly 7.
    EXPECT_EQ(model.histogram.total, cases[i].learns ? 7.0f : 0.0f) << "case " << i;
  }
  ColorChangeModel model({}, Identity);
  // The full mask includes pixels that would be learned, so a total still at 0 shows that the size
  // mismatch is refused before any sample is added.
  EXPECT_THROW(model.Update(colour, hsv, mask, mean, variance, count.colRange(0, 2)), std::invalid_argument);
  EXPECT_EQ(model.histogram.total, 0.0f);
}

TEST(ColorChangeModel, ScoreWritesOnlyStrongMaskedBins) {
  ColorChangeModel model({}, Identity);
  // Ten equal samples leave 30 votes in their bin out of a total of 70, which is the score
  // expected below.
  for (int i = 0; i < 10; ++i) model.histogram.AddSample(40 + 256 * 80);
  cv::Mat hsv(2, 3, CV_8UC3, cv::Scalar(40, 80, 0));
  hsv.at<cv::Vec3b>(1, 2) = cv::Vec3b(200, 10, 0);  // an empty bin
  cv::Mat mask(2, 3, CV_8UC1, cv::Scalar(255));
  mask.at<uint8_t>(0, 1) = 0;
  // No score is negative, so -1 marks the pixels that Score left alone.
  cv::Mat p(2, 3, CV_32FC1, cv::Scalar(-1.0f));
  // The row range excludes its end: {1, 2} is row 1 only. {0, 3} below is refused because the
  // picture has two rows.
  model.Score(hsv, {1, 2}, mask, 0.01f, p);
  EXPECT_EQ(p.at<float>(0, 0), -1.0f);  // row outside the range
  EXPECT_FLOAT_EQ(p.at<float>(1, 0), 30.0f / 70.0f);
  EXPECT_EQ(p.at<float>(1, 2), -1.0f);
  model.Score(hsv, {0, 1}, mask, 0.01f, p);
  EXPECT_EQ(p.at<float>(0, 1), -1.0f);  // masked out
  EXPECT_THROW(model.Score(hsv, {0, 3}, mask, 0.01f, p), std::invalid_argument);
}

// The crop margins come in the order top, bottom, left, right. Both switches are on, so shift and
// margins take effect together.
UE_Config MapperConfig(int shift, int top, int bottom, int left, int right) {
  UE_Config c;
  c.downscale_enable = true;
  c.downscale_shift = shift;
  c.crop_enable = true;
  c.crop_top = top;
  c.crop_bottom = bottom;
  c.crop_left = left;
  c.crop_right = right;
  return c;
}

TEST(ProcessingSizeMapper, SizesAndUserScaling) {
  ProcessingSizeMapper mapper;
  mapper.Init(640, 480, UE_Config());
  EXPECT_EQ(mapper.ProcessingWidth(), 296);
  EXPECT_EQ(mapper.ProcessingHeight(), 200);
  EXPECT_EQ(mapper.ProcessingArea(), 296 * 200);

  std::vector<userInfo> users(1);
  userInfo& u = users[0];
  u.body.left = 10;
  u.body.top = 20;
  u.body.right = 30;
  u.body.bottom = 40;
  u.body.mean0 = 10;
  u.body.mean1 = 20;
  u.windowValid[1] = true;
  u.windows[1] = {5, 9, 8, 4, 6, 7, 4, 4};
  u.windows[2] = {5, 9, 8, 4, 6, 7, 4, 4};  // flag clear: untouched
  mapper.ScaleUsersToFull(users);
  // Positions are doubled and then moved by the crop margin: 10 * 2 + 24 = 44 across and 20 * 2 +
  // 40 = 80 down.
  EXPECT_EQ(cv::Point(u.body.left, u.body.top), cv::Point(44, 80));
  EXPECT_EQ(cv::Point(u.body.mean0, u.body.mean1), cv::Point(44, 80));
  EXPECT_EQ(u.body.right, 84);
  EXPECT_EQ(u.body.bottom, 120);
  EXPECT_EQ(u.windows[1].top, 50);
  EXPECT_EQ(u.windows[1].left, 32);
  // Widths and heights are only doubled, 4 to 8, since a crop margin moves a window without
  // resizing it.
  EXPECT_EQ(u.windows[1].width, 8);
  EXPECT_EQ(u.windows[2].top, 5);
  EXPECT_TRUE(u.windowValid[1]);

  // The static form multiplies by 1 << 2 = 4 and adds no margin: 44 becomes 176 and the window
  // height goes from 8 to 32.
  ProcessingSizeMapper::ScaleUsers(users, 2);
  EXPECT_EQ(u.body.left, 176);
  EXPECT_EQ(u.windows[1].height, 32);

  UE_Config off;
  off.downscale_enable = false;
  off.crop_enable = false;
  mapper.Init(33, 17, off);
  EXPECT_EQ(mapper.ProcessingWidth(), 33);
  EXPECT_EQ(mapper.Shift(), 0);
  EXPECT_EQ(mapper.Top(), 0);
  // Resize keeps the settings of the last Init, here no shift and no crop, so the processing area
  // equals the whole picture.
  mapper.Resize(64, 48);
  EXPECT_EQ(mapper.ProcessingArea(), 64 * 48);
}

TEST(ProcessingSizeMapper, BlocksMatchAPerPixelLoop) {
  // The odd sizes leave remainders. At shift 2 the cropped 17 x 15 area gives 4 x 3 blocks, so one
  // column and three rows inside the crop belong to no block and must stay untouched.
  const int W = 23, H = 19;
  for (int shift : {0, 1, 2}) {
    ProcessingSizeMapper mapper;
    mapper.Init(W, H, MapperConfig(shift, 3, 1, 2, 4));
    const int pw = mapper.ProcessingWidth(), ph = mapper.ProcessingHeight(), b = 1 << shift;
    ASSERT_EQ(pw, (W - 6) >> shift);
    ASSERT_EQ(ph, (H - 4) >> shift);
    std::mt19937 rng(shift);
    std::vector<uint8_t> full(W * H * 3);
    for (auto& v : full) v = static_cast<uint8_t>(rng());

    std::vector<uint8_t> proc(pw * ph * 3);
    mapper.DownsampleBgr(full, proc);
    std::vector<uint8_t> labels(pw * ph);
    // Label 8 is the one that becomes 255 in alpha, so it is drawn more often than the others.
    for (auto& l : labels) l = (rng() % 3 == 0) ? 8 : static_cast<uint8_t>(rng() % 8);
    std::vector<uint8_t> alpha(W * H, 7), mask(W * H, 7);
    mapper.UpscaleLabels(alpha, labels);
    mapper.UpscaleMask(mask, labels);

    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        // The sign is tested before dividing because integer division rounds towards zero: with b
        // = 2, row 2 gives -1 / 2 = 0 and would wrongly land in the first block.
        const int i = (y - 3) >= 0 ? (y - 3) / b : -1, j = (x - 2) >= 0 ? (x - 2) / b : -1;
        const bool in = i >= 0 && j >= 0 && i < ph && j < pw;
        const uint8_t label = in ? labels[i * pw + j] : 0;
        ASSERT_EQ(alpha[y * W + x], label == 8 ? 255 : 7) << x << "," << y;
        // The mask takes any non-zero label as it is, while label 0 and pixels outside the blocks
        // keep their old value.
        ASSERT_EQ(mask[y * W + x], label != 0 ? label : 7) << x << "," << y;
      }
    }
    for (int i = 0; i < ph; ++i) {
      for (int j = 0; j < pw; ++j) {
        for (int c = 0; c < 3; ++c) {
          int sum = 0;
          for (int dy = 0; dy < b; ++dy)
            for (int dx = 0; dx < b; ++dx) sum += full[((3 + i * b + dy) * W + 2 + j * b + dx) * 3 + c];
          // The average is an integer division that drops the fraction, so a sum of 1019 over four
          // pixels gives 254.
          ASSERT_EQ(proc[(i * pw + j) * 3 + c], sum / (b * b));
        }
      }
    }

    // Whole-image averaging and fast label blocks from the origin.
    std::vector<uint8_t> small((W >> shift) * (H >> shift) * 3);
    // This form ignores the crop and starts at pixel (0, 0). The check below takes the
    // green-position channel of block (1, 1), whose first pixel is (b, b).
    ProcessingSizeMapper::DownsampleImage(full, small, W, H, shift);
    int sum = 0;
    for (int dy = 0; dy < b; ++dy)
      for (int dx = 0; dx < b; ++dx) sum += full[((b + dy) * W + b + dx) * 3 + 1];
    EXPECT_EQ(small[((W >> shift) + 1) * 3 + 1], sum / (b * b));
    std::vector<uint8_t> fast((pw << 1) * (ph << 1), 0);
    // The shift passed here is separate from the mapper's own: each label fills a 2 x 2 block from
    // the origin, whatever shift Init was given.
    mapper.UpscaleLabelsFast(fast, labels, 1);
    for (int y = 0; y < (ph << 1); ++y)
      for (int x = 0; x < (pw << 1); ++x)
        ASSERT_EQ(fast[y * (pw << 1) + x], labels[(y >> 1) * pw + (x >> 1)] == 8 ? 255 : 0);
  }
}

TEST(ProcessingSizeMapper, RefusesBadSettingsAndShortBuffers) {
  ProcessingSizeMapper mapper;
  // Leaves a valid 30 x 22 state, (64 - 4) >> 1 by (48 - 4) >> 1, against which the refused calls
  // are compared.
  mapper.Init(64, 48, MapperConfig(1, 2, 2, 2, 2));
  EXPECT_THROW(mapper.Init(640, 480, MapperConfig(5, 0, 0, 0, 0)), std::invalid_argument);
  EXPECT_THROW(mapper.Init(640, 480, MapperConfig(-1, 0, 0, 0, 0)), std::invalid_argument);
  // Margins of 240 + 240 use up all 480 rows.
  EXPECT_THROW(mapper.Init(640, 480, MapperConfig(1, 240, 240, 0, 0)), std::invalid_argument);
  EXPECT_THROW(mapper.Init(640, 480, MapperConfig(1, 0, 0, 320, 319)), std::invalid_argument);  // 1 >> 1 = 0
  EXPECT_THROW(mapper.Init(640, 480, MapperConfig(1, -2, 0, 0, 0)), std::invalid_argument);
  // The margins from Init still apply, and 2 + 2 leaves nothing of a width of 4.
  EXPECT_THROW(mapper.Resize(4, 48), std::invalid_argument);
  EXPECT_EQ(mapper.ProcessingWidth(), 30);  // the refused calls changed nothing
  EXPECT_EQ(mapper.FullWidth(), 64);

  const size_t fullBytes = 64 * 48 * 3, procBytes = 30 * 22 * 3;
  std::vector<uint8_t> full(fullBytes), proc(procBytes, 9);
  EXPECT_THROW(mapper.DownsampleBgr(std::span(full).first(fullBytes - 1), proc), std::invalid_argument);
  EXPECT_THROW(mapper.DownsampleBgr(full, std::span(proc).first(procBytes - 1)), std::invalid_argument);
  // The first byte still holds its fill value of 9, so the lengths are checked before writing
  // starts.
  EXPECT_EQ(proc[0], 9);
  std::vector<uint8_t> labels(30 * 22, 8), alpha(64 * 48, 0);
  EXPECT_THROW(mapper.UpscaleLabels(std::span(alpha).first(64 * 48 - 1), labels), std::invalid_argument);
  EXPECT_THROW(mapper.UpscaleMask(alpha, std::span(labels).first(10)), std::invalid_argument);
  // A shift of 1 needs (30 << 1) * (22 << 1) = 60 * 44 bytes, and the span is one short.
  EXPECT_THROW(mapper.UpscaleLabelsFast(std::span(alpha).first(60 * 44 - 1), labels, 1), std::invalid_argument);
  EXPECT_THROW(mapper.UpscaleLabelsFast(alpha, labels, 5), std::invalid_argument);
  // Every label is 8, so even a partial write would have left a 255 in alpha.
  EXPECT_EQ(std::accumulate(alpha.begin(), alpha.end(), 0), 0);
  // Without a crop the result is 32 x 24 x 3 = 2304 bytes, more than the 1980 in proc.
  EXPECT_THROW(ProcessingSizeMapper::DownsampleImage(full, proc, 64, 48, 1), std::invalid_argument);
  // The output would need only 2 x 1 x 3 bytes, so it is the shift of 5 that is refused, not the
  // buffer length.
  EXPECT_THROW(ProcessingSizeMapper::DownsampleImage(full, full, 64, 48, 5), std::invalid_argument);
}

TEST(ModuleScene, PlanesAndUsersAgree) {
  auto frame = module_test::MakeModuleScene({.size = {96, 72}});
  namespace fa = frame_access;
  const cv::Mat& alpha = fa::AlphaPlane(*frame).Mat();
  const cv::Mat& region = fa::RegionPlane(*frame).Mat();
  const cv::Mat& signedRegion = fa::SignedRegionPlane(*frame).Mat();
  // Counts undecided pixels, region 0. The later check that some exist keeps the zero test on the
  // signed plane from passing with nothing to compare.
  int open = 0;
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 96; ++x) {
      const uint8_t r = region.at<uint8_t>(y, x);
      const float s = signedRegion.at<float>(y, x);
      if (r == 3) {
        ASSERT_TRUE(alpha.at<uint8_t>(y, x) == 255 && s > 0);
      }
      if (r == 1) {
        ASSERT_TRUE(alpha.at<uint8_t>(y, x) == 0 && s < 0);
      }
      open += r == 0;
      // The signed plane is exactly 0 where the region is undecided and nowhere else, so the two
      // planes can stand in for each other on that question.
      ASSERT_EQ(r == 0, s == 0.0f);
    }
  }
  EXPECT_GT(open, 0);
  EXPECT_GT(cv::countNonZero(fa::AuxRegionPlane(*frame).Mat()), 0);
  ASSERT_EQ(fa::Users(*frame).size(), 1u);
  ASSERT_EQ(fa::LegacyUsers(*frame).size(), 1u);
  const auto& user = fa::Users(*frame)[0];
  EXPECT_TRUE(fa::HeadFound(user));
  const fa::Box head = fa::HeadBox(user);
  EXPECT_TRUE(head.right > head.left && head.bottom > head.top);
  const cv::Point c = fa::Centroid(user);
  EXPECT_EQ(alpha.at<uint8_t>(c), 255);
  EXPECT_FALSE(fa::UserChanged(user));
  // The two user lists differ by one in the bottom edge for the same person, so code moving
  // between them must not mix their row limits.
  EXPECT_EQ(fa::UserBox(fa::LegacyUsers(*frame)[0]).bottom, fa::UserBox(user).bottom + 1);
  // The scene was made without asking for depth, and the accessor reports the missing infrared
  // plane as null, which callers have to test for.
  EXPECT_EQ(fa::InfraredBrightness(*frame), nullptr);
  // The texture differs from the person's colours; the picture is reproducible by seed.
  EXPECT_EQ(cv::norm(fa::ColorPlane(*frame).Mat(), module_test::ScenePicture({96, 72}, 1), cv::NORM_INF), 0.0);
}

}  // namespace
