// Hair detector: parameters, buffer sizes, long-range colour learning, non-hair confidence,
// reset and the hair-change mask.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "depth/DepthFamilyParams.h"
#include "head/HairDetection.h"
#include "StageSetup.h"

namespace {

// The sides differ, so swapped rows and columns show up in the size checks. HairResult writes up
// to row 40 and column 50, so the image must stay at least 51 wide and 41 high.
constexpr int kHairW = 64;
constexpr int kHairH = 48;

vmo::SetupInfo HairSetup() { return depth_test::StageSetup(kHairW, kHairH, 100.f); }

// A detector that has read the common table (with overrides).
struct HairDetector {
  HairDetection hair{HairSetup(), 0.9f};
  explicit HairDetector(const ParamMap& overrides = {}) { hair.ReadParams(depth_test::StageParams(overrides)); }
};

// Leaves the region and images as the default constructor makes them. That is enough for
// UpdateNonHairConfidence, while UpdateColorModels needs the pixels that HairResult supplies.
LongRangeResult WithStatus(int status, bool valid = false) {
  LongRangeResult r;
  r.status = status;
  r.valid = valid;
  return r;
}

TEST(HairDetection, ReadsTheCommonTable) {
  HairDetector d;
  const HairDetection& h = d.hair;
  EXPECT_FALSE(h.non_hair_confident);
  EXPECT_FLOAT_EQ(h.roi_step, 0.5f);
  EXPECT_DOUBLE_EQ(h.hypotenuse, 35.0);
  EXPECT_DOUBLE_EQ(h.max_lab_dist, 412.0);
  EXPECT_FLOAT_EQ(h.hair_head_roi_length_mm, 200.5f);
  EXPECT_EQ(h.histogram_startup_time, 30);
  EXPECT_EQ(h.apative_extended_ratio, 2);
  EXPECT_FLOAT_EQ(h.long_range_hair_fill_threshold, 3.0f);
  EXPECT_EQ(h.flt_non_hair_fg_low_confidence, 2);
  EXPECT_EQ(h.hdr_non_hair_conf_thresh, 2);
  EXPECT_EQ(h.noisy_hair_kernel.size(), cv::Size(7, 7));
  EXPECT_EQ(h.edge_kernel.size(), cv::Size(5, 5));
  EXPECT_EQ(h.seed_kernel.size(), cv::Size(5, 5));
  // 25 set cells in a 5 x 5 kernel mean a full square; an ellipse or cross of that size would hold
  // zeros.
  EXPECT_EQ(cv::countNonZero(h.edge_kernel), 25);

  // Every family's table holds every key; one family switches the noisy-hair filter on.
  int noisy = 0;
  for (DepthFamily family : kDepthFamilies) {
    HairDetection other(HairSetup(), 0.9f);
    ASSERT_NO_THROW(other.ReadParams(CreateFamilyParams(family))) << DepthFamilyName(family);
    noisy += other.enable_filter_noisy_hair ? 1 : 0;
  }
  EXPECT_EQ(noisy, 1);

  // "skip_hair_detection" starts the detector idle.
  EXPECT_TRUE(HairDetector(ParamMap{{"skip_hair_detection", "1"}}).hair.IsNonHairConfident());
}

// ReadParams stores values as it goes and does not roll back when a key fails, so a caller that
// catches the exception holds a mix of new and old values. The order in which keys are read is
// therefore part of what is fixed here.
TEST(HairDetection, ReadParamsFailuresKeepEarlierKeys) {
  HairDetector d;
  for (const char* key : {"blend_factor_for_new_color", "long_range_hair_fill_threshold"}) {
    SCOPED_TRACE(key);
    ParamMap params = depth_test::StageParams({{"roi_step", "0.75"}, {"fg_threshold", "99"}});
    params.erase(key);
    try {
      d.hair.ReadParams(params);
      FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
      // The whole text is compared, including the two blanks after the colon, so an out_of_range
      // with other wording fails too.
      EXPECT_STREQ(e.what(), "map::at:  key not found");
    }
    EXPECT_FLOAT_EQ(d.hair.roi_step, 0.75f);  // read before the missing key
  }
  EXPECT_EQ(d.hair.fg_threshold, 99);  // read before "long_range_hair_fill_threshold"

  HairDetector fresh;
  // 40000 is a well-formed integer, so the cast can fail only because the target type is too
  // narrow for it; a signed 16-bit type, for instance, ends at 32767. The value 5 for the other
  // key is stored before the throw.
  EXPECT_THROW(fresh.hair.ReadParams(depth_test::StageParams({{"flt_non_hair_fg_low_confidence", "40000"},
                                                             {"hdr_non_hair_conf_max", "5"}})),
               boost::bad_lexical_cast);
  EXPECT_EQ(fresh.hair.hdr_non_hair_conf_max, 5);
  EXPECT_EQ(fresh.hair.flt_non_hair_fg_edge_threshold, 100);
}

TEST(HairDetection, ThresholdAboveTheMaximumNeverSetsTheFlag) {
  HairDetector d(ParamMap{{"hdr_non_hair_conf_thresh", "12"}});
  // The threshold is cut to the maximum confidence, 12 to 8. Twenty updates then stop at 8, and
  // since the flag needs a confidence strictly above the threshold, 8 > 8 stays false.
  EXPECT_EQ(d.hair.hdr_non_hair_conf_thresh, 8);
  for (int i = 0; i < 20; ++i) d.hair.UpdateNonHairConfidence(WithStatus(4), 500);
  EXPECT_EQ(d.hair.non_hair_confidence, 8);
  EXPECT_FALSE(d.hair.IsNonHairConfident());
}

TEST(HairDetection, NonHairConfidenceFollowsTheLongRangeStatus) {
  HairDetector d;
  HairDetection& h = d.hair;
  h.frames_without_long_range = 40;
  // Status 4 adds one to the confidence, and a distance of 1000 still counts. Two updates give 2,
  // which does not exceed the threshold of 2.
  h.UpdateNonHairConfidence(WithStatus(4), 1000);
  h.UpdateNonHairConfidence(WithStatus(4), 1000);
  EXPECT_EQ(h.frames_without_long_range, 0);
  EXPECT_FALSE(h.IsNonHairConfident());
  h.UpdateNonHairConfidence(WithStatus(4), 1000);  // the third: 3 > 2
  EXPECT_TRUE(h.IsNonHairConfident());
  h.UpdateNonHairConfidence(WithStatus(5), 900);
  EXPECT_EQ(h.non_hair_confidence, 0);
  EXPECT_FALSE(h.IsNonHairConfident());

  for (int i = 0; i < 5; ++i) h.UpdateNonHairConfidence(WithStatus(4, true), 900);
  // The five updates before this line bring the confidence to 5; status 3 takes it down to 2,
  // which clears the flag again. Statuses 0 to 2 then leave it at 2.
  h.UpdateNonHairConfidence(WithStatus(3), 900);  // an invalid result still applies its status
  EXPECT_EQ(h.non_hair_confidence, 2);
  EXPECT_FALSE(h.IsNonHairConfident());
  for (int status : {0, 1, 2}) h.UpdateNonHairConfidence(WithStatus(status), 900);
  EXPECT_EQ(h.non_hair_confidence, 2);

  for (int i = 0; i < 5; ++i) h.UpdateNonHairConfidence(WithStatus(4), 900);
  EXPECT_TRUE(h.IsNonHairConfident());
  // One unit past the 1000 accepted above, the distance overrides the status: the confidence drops
  // to 0 although status 4 would have raised it.
  h.UpdateNonHairConfidence(WithStatus(4), 1001);  // too far to judge
  EXPECT_EQ(h.non_hair_confidence, 0);
  EXPECT_FALSE(h.IsNonHairConfident());
}

// A long-range result whose region (rows 10..29, columns 10..39) holds n hair pixels of one colour
// and n band pixels of another; a hair pixel outside the region must not count.
LongRangeResult HairResult(int n) {
  LongRangeResult r(kHairW, kHairH);
  r.non_hair_band.setTo(0);
  r.colour.setTo(cv::Scalar(200, 50, 50));
  r.colour(cv::Rect(10, 10, 30, 5)).setTo(cv::Scalar(50, 50, 200));
  r.hair_mask.setTo(0);
  // n pixels are laid out as n / 5 columns by 5 rows, so n must be a multiple of 5 and at most 150
  // to stay within the region's 30 columns. For n = 100 that is 20 by 5.
  r.hair_mask(cv::Rect(10, 10, n / 5, 5)).setTo(255);
  r.non_hair_band(cv::Rect(10, 20, n / 5, 5)).setTo(255);
  // This pixel has the background colour, the same as the band's. If it were counted as hair, the
  // band colour's bin in the hair model would no longer be 0.
  r.hair_mask.at<uint8_t>(40, 50) = 255;
  r.region.box.top = 10;
  r.region.box.bottom = 30;
  r.region.box.left = 10;
  r.region.box.right = 40;
  r.valid = true;
  r.status = 5;
  return r;
}

TEST(HairDetection, FirstLongRangeLearningReplacesRayScanModels) {
  constexpr int n = 100;
  const int hairBin = BgrHistogram::BinIndex(50, 50, 200);
  const int bandBin = BgrHistogram::BinIndex(200, 50, 50);
  const int rayBin = BgrHistogram::BinIndex(0, 0, 0);
  // The index is built from the top six bits of each channel, the third argument weighing most:
  // 200 / 4 = 50 and 50 / 4 = 12, so 50 * 4096 + 12 * 64 + 12 = 205580.
  ASSERT_EQ(hairBin, 205580);

  HairDetector d;
  HairDetection& h = d.hair;
  h.hair_model.AddSample(0);  // learned by the ray scan
  h.non_hair_model.AddSample(0);
  // The stored mask is stamped with detect_count + 1, here 8, while -1 stands for no mask.
  h.detect_count = 7;

  const LongRangeResult invalid = [] {
    LongRangeResult r = HairResult(n);
    r.valid = false;
    return r;
  }();
  h.UpdateColorModels(invalid);
  EXPECT_FLOAT_EQ(h.hair_model.Bin(rayBin), 3.0f);
  EXPECT_FALSE(h.models_from_long_range);
  EXPECT_EQ(h.long_range_mask_call, -1);

  const LongRangeResult result = HairResult(n);
  h.UpdateColorModels(result);
  // A sample adds 3 to its own bin, so 100 pixels give 300, and a tenth of the new samples enters
  // the model: 30. The second call below keeps nine tenths of that and adds 30 again, which gives
  // 57.
  EXPECT_NEAR(h.hair_model.Bin(hairBin), 0.3f * n, 1e-3);
  EXPECT_NEAR(h.non_hair_model.Bin(bandBin), 0.3f * n, 1e-3);
  EXPECT_EQ(h.hair_model.Bin(bandBin), 0.0f);
  EXPECT_EQ(h.hair_model.Bin(rayBin), 0.0f);  // discarded, not blended
  EXPECT_EQ(h.non_hair_model.Bin(rayBin), 0.0f);
  EXPECT_NEAR(h.hair_model.total, 0.1f * h.hair_samples.total, 1e-3);
  EXPECT_NEAR(h.hair_samples.total, 9.0f * n, 1e-3);  // 3 + 6 neighbours per sample
  EXPECT_TRUE(h.models_from_long_range);
  EXPECT_EQ(h.long_range_mask_call, 8);
  // The mask is stored whole, so the pixel outside the region is kept here even though learning
  // skipped it.
  EXPECT_EQ(cv::norm(h.long_range_hair_mask, result.hair_mask, cv::NORM_INF), 0.0);

  // Once the models come from the long range, later results are blended in.
  h.UpdateColorModels(result);
  EXPECT_NEAR(h.hair_model.Bin(hairBin), 0.3f * n * 0.9f + 0.3f * n, 1e-3);

  h.ClearLongRangeHairMask();
  EXPECT_EQ(h.long_range_mask_call, -1);
}

TEST(HairDetection, LearningStaysInsideSmallerResultImages) {
  // A region larger than the result's images reads only what the images hold.
  HairDetector d;
  LongRangeResult r = HairResult(100);
  // clone() gives the crop its own memory. Without it, a read past the crop would land on valid
  // pixels of the larger image and could go unnoticed.
  r.colour = r.colour(cv::Rect(0, 0, 20, 12)).clone();
  r.region.box.right = INT32_MAX;
  r.region.box.bottom = INT32_MAX;
  d.hair.UpdateColorModels(r);
  // The crop ends at column 19 and row 11, and the region starts at 10 and 10, so 10 x 2 hair
  // pixels remain, with weight 3 each: 60. The band rows start at 20 and contribute nothing, yet
  // the models still count as learned from the long range.
  EXPECT_NEAR(d.hair.hair_samples.Bin(BgrHistogram::BinIndex(50, 50, 200)), 3.0f * 10 * 2, 1e-3);
  EXPECT_TRUE(d.hair.models_from_long_range);
}

TEST(HairDetection, BuffersCoverColourAndDepthSizes) {
  struct Case {
    cv::Size colour;
    cv::Size depth;
    cv::Size buffer;
  };
  // The buffer takes the larger width and the larger height separately, so 96 x 40 and 64 x 48
  // need 96 x 48, which matches neither input.
  const Case cases[] = {{{64, 48}, {64, 48}, {64, 48}},
                        {{64, 48}, {80, 60}, {80, 60}},
                        {{96, 72}, {64, 48}, {96, 72}},
                        {{96, 40}, {64, 48}, {96, 48}}};
  for (const Case& c : cases) {
    vmo::SetupInfo setup = HairSetup();
    setup.colorWidth = c.colour.width;
    setup.colorHeight = c.colour.height;
    setup.depthWidth = c.depth.width;
    setup.depthHeight = c.depth.height;
    HairDetection h(setup, 0.9f);
    EXPECT_EQ(h.hair_result_buffer.size(), c.buffer);
    EXPECT_EQ(cv::countNonZero(h.hair_result_buffer), 0);
    ASSERT_EQ(h.hair_result.size(), c.colour);
    EXPECT_EQ(h.hair_result.data, h.hair_result_buffer.data);
    EXPECT_EQ(h.hair_distance.size(), c.colour);
    h.hair_result.setTo(3);  // stays inside the buffer
    // hair_result is a view on the buffer's top left corner. In the second case 64 * 48 = 3072 of
    // the 4800 buffer pixels are written and the rest stay 0.
    EXPECT_EQ(cv::countNonZero(h.hair_result_buffer), c.colour.area());
  }
}

TEST(HairDetection, DetectWithoutAHeadFindsNoHair) {
  HairDetector d;
  // Set beforehand so that the false checked below has to come from this Detect call and not from
  // the initial state.
  d.hair.hair_detected = true;
  const cv::Mat colour(kHairH, kHairW, CV_8UC3, cv::Scalar(0));
  const cv::Mat mask(kHairH, kHairW, CV_8UC1, cv::Scalar(0));
  cv::Mat foreground(kHairH, kHairW, CV_8UC1, cv::Scalar(1));
  cv::Mat background(kHairH, kHairW, CV_8UC1, cv::Scalar(2));
  d.hair.Detect(colour, mask, mask, nullptr, vmo::userInfo(), foreground, background, nullptr, nullptr);
  EXPECT_FALSE(d.hair.hair_detected);
  EXPECT_EQ(cv::countNonZero(foreground != 1), 0);
  EXPECT_EQ(cv::countNonZero(background != 2), 0);
}

TEST(HairDetection, ResetKeepsModelOriginAndConfidence) {
  HairDetector d;
  HairDetection& h = d.hair;
  h.hair_model.AddSample(0);
  h.non_hair_model.AddSample(0);
  h.hair_samples.AddSample(0);
  h.frame_count = 40;
  h.detect_count = 41;
  h.depth_history = {900, 950};
  h.fill_tables_stale = false;
  h.long_range_mask_call = 42;
  // The flag outlives the models it describes: after Reset they are empty, yet the next long-range
  // result is treated as a blend, not as a first learning.
  h.models_from_long_range = true;
  h.non_hair_confident = true;
  h.hair_change_valid = true;
  h.Reset();
  EXPECT_EQ(h.hair_model.total, 0.0f);
  EXPECT_EQ(cv::countNonZero(h.hair_model.bins), 0);
  EXPECT_EQ(cv::countNonZero(h.non_hair_model.bins), 0);
  EXPECT_EQ(h.frame_count, 0);
  EXPECT_EQ(h.detect_count, 0);
  EXPECT_TRUE(h.depth_history.empty());
  EXPECT_TRUE(h.fill_tables_stale);
  EXPECT_EQ(h.long_range_mask_call, -1);
  EXPECT_TRUE(h.models_from_long_range);
  EXPECT_TRUE(h.non_hair_confident);
  EXPECT_TRUE(h.hair_change_valid);
  EXPECT_GT(h.hair_samples.total, 0.0f);
}

TEST(HairDetection, HairChangeMaskIsTheDilatedDifference) {
  struct Case {
    const char* what;
    bool option;
    bool detected;
    int frames;
    bool marks;
  };
  // The two last cases straddle the start-up time of 30: frame 30 still belongs to it and 31 is
  // the first that marks.
  const Case cases[] = {{"option off", false, true, 31, false},
                        {"no hair detected", true, false, 31, false},
                        {"during start-up", true, true, 30, false},
                        {"after start-up", true, true, 31, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HairDetector d(ParamMap{{"enable_filter_noisy_hair", c.option ? "1" : "0"}});
    HairDetection& h = d.hair;
    h.hair_detected = c.detected;
    h.frame_count = c.frames;
    h.stored_foreground = cv::Mat(kHairH, kHairW, CV_8UC1, cv::Scalar(0));
    h.stored_foreground(cv::Rect(30, 30, 4, 4)).setTo(255);
    // The value 9 is one the marking does not write, so an untouched mask can be told from a
    // cleared one. Where nothing is marked, hair_change_valid must still go from true to false.
    h.hair_change_mask = cv::Mat(kHairH, kHairW, CV_8UC1, cv::Scalar(9));
    h.hair_change_valid = true;

    // One pixel more than the stored foreground.
    cv::Mat mask = h.stored_foreground.clone();
    mask.at<uint8_t>(20, 10) = 255;
    h.MarkHairChange(mask);
    EXPECT_EQ(h.hair_change_valid, c.marks);
    if (!c.marks) {
      EXPECT_EQ(cv::countNonZero(h.hair_change_mask != 9), 0);  // untouched
      continue;
    }
    // The 4 x 4 block is in both images and cancels out. The extra pixel at column 10, row 20
    // grows by 3 on each side under the 7 x 7 kernel, giving 49 pixels from column 7 and row 17.
    EXPECT_EQ(cv::countNonZero(h.hair_change_mask), 49);
    EXPECT_EQ(cv::boundingRect(h.hair_change_mask), cv::Rect(7, 17, 7, 7));
  }
}

}  // namespace
