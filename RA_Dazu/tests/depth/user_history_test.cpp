// User depth history: learning the user's depth, fading under other labels, clearing near a segment.
#include <gtest/gtest.h>

#include <stdexcept>

#include <opencv2/core.hpp>

#include "depth/UserHistory2.h"

namespace {

// The label that the history under test treats as its own user; tests use other values to stand
// for everything else.
constexpr int kUser = 7;

// Arguments are width first, while cv::Mat takes rows first, hence the swap. The element types are
// the ones Update accepts: 16-bit signed depth and 32-bit signed labels.
struct Planes {
  cv::Mat depth, labels;
  Planes(int w, int h, int16_t z, int32_t label) : depth(h, w, CV_16S, cv::Scalar(z)), labels(h, w, CV_32S, cv::Scalar(label)) {}
};

// Each agreeing frame adds 0.25 to the confidence, so four frames bring it from 0 to 1.
TEST(UserHistory2, LearnsUserDepthAndConfidence) {
  UserHistory2 h(4, 3);
  Planes p(4, 3, 1000, kUser);
  h.Update(p.depth, p.labels, kUser);
  EXPECT_EQ(h.UserValid()[0], 255);
  EXPECT_EQ(h.UserDepth()[0], 1000);
  EXPECT_FLOAT_EQ(h.UserConfidence()[0], 0.25f);
  for (int i = 0; i < 3; ++i) h.Update(p.depth, p.labels, kUser);
  // Index 5 in a map 4 wide is row 1, column 1, so pixels outside the first row are checked too.
  EXPECT_FLOAT_EQ(h.UserConfidence()[5], 1.0f);

  // A jump of 100 loses a step, yet the depth moves three quarters of the way: (1000 + 3 * 1100) / 4.
  p.depth.setTo(1100);
  h.Update(p.depth, p.labels, kUser);
  EXPECT_FLOAT_EQ(h.UserConfidence()[0], 0.75f);
  EXPECT_EQ(h.UserDepth()[0], 1075);
}

// Under the user's own label a confidence of 0 doesn't forget the pixel. The value goes 0.25, then
// 0 at the first jump, and a further jump can't push it below 0.
TEST(UserHistory2, ZeroConfidenceUnderOwnLabelKeepsDepth) {
  UserHistory2 h(2, 2);
  Planes p(2, 2, 1000, kUser);
  h.Update(p.depth, p.labels, kUser);   // 0.25
  p.depth.setTo(1500);
  h.Update(p.depth, p.labels, kUser);   // jump: 0
  p.depth.setTo(2500);
  h.Update(p.depth, p.labels, kUser);   // still 0, stays valid
  EXPECT_EQ(h.UserValid()[0], 255);
  EXPECT_FLOAT_EQ(h.UserConfidence()[0], 0.f);
  EXPECT_NE(h.UserDepth()[0], 0);
}

// Under a foreign label confidence drops per frame, and the pixel is forgotten one frame after it
// reaches 0. Labels 0, -1 and 4 take off 0.25 a frame, label 9 half of that.
TEST(UserHistory2, OtherLabelsFadeThenClear) {
  struct Case { int32_t label; float perFrame; };
  for (const Case c : {Case{0, 0.25f}, Case{-1, 0.25f}, Case{4, 0.25f}, Case{9, 0.125f}}) {
    SCOPED_TRACE(c.label);
    UserHistory2 h(3, 1);
    Planes p(3, 1, 800, kUser);
    for (int i = 0; i < 4; ++i) h.Update(p.depth, p.labels, kUser);  // confidence 1
    p.labels.setTo(c.label);
    // Both rates are powers of two, so the division is exact: 4 frames for 0.25 and 8 for 0.125.
    const int framesToZero = static_cast<int>(1.0f / c.perFrame);
    for (int f = 1; f <= framesToZero; ++f) {
      h.Update(p.depth, p.labels, kUser);
      EXPECT_FLOAT_EQ(h.UserConfidence()[1], 1.0f - f * c.perFrame);
      // Also holds on the last pass, where the confidence is already 0: the pixel is still valid
      // then.
      EXPECT_EQ(h.UserValid()[1], 255);
    }
    h.Update(p.depth, p.labels, kUser);  // the frame after 0 forgets
    EXPECT_EQ(h.UserValid()[1], 0);
    EXPECT_EQ(h.UserDepth()[1], 0);
  }
}

// Clearing compares the remembered depth with the segment's depth of 1000. Memory 150 behind it
// survives, while memory 50 behind or 100 in front is cleared.
TEST(UserHistory2, ClearNearUserKeepsDepthsFarBehind) {
  UserHistory2 h(12, 12);
  Planes p(12, 12, 1000, kUser);
  // Columns 0-3 remembered at 1150 (behind by 150), 4-7 at 1050 (within 100), 8-11 at 900 (in front).
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) p.depth.at<int16_t>(y, x) = x < 4 ? 1150 : x < 8 ? 1050 : 900;
  // The first update takes the depths as they are, so the three strips are remembered unblended.
  h.Update(p.depth, p.labels, kUser);

  cv::Mat segDepth(12, 12, CV_16S, cv::Scalar(1000));
  cv::Mat segLabels(12, 12, CV_32S, cv::Scalar(0));
  segLabels.setTo(3);  // component 3 covers the whole image
  h.ClearNearUser(segDepth, segLabels, 3, 0, 12, 0, 12);
  // Reads row 5. Just columns 0 to 3 should still be valid.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(h.UserValid()[5 * 12 + x] != 0, x < 4) << x;
}

// One labelled pixel clears a square reaching 5 pixels each way, cut at the image edge.
TEST(UserHistory2, ClearWindowReachAndBoxClipping) {
  UserHistory2 h(20, 20);
  Planes p(20, 20, 1000, kUser);
  h.Update(p.depth, p.labels, kUser);
  cv::Mat segLabels(20, 20, CV_32S, cv::Scalar(0));
  // The only pixel of component 2, so whatever gets cleared is due to this one window.
  segLabels.at<int32_t>(19, 19) = 2;
  // A box far past the image edge is clipped; the window around (19, 19) spans rows/columns 14..19.
  h.ClearNearUser(p.depth, segLabels, 2, -50, 500, -50, 500);
  EXPECT_EQ(h.UserValid()[13 * 20 + 19], 255);
  // The far corner of the window is cleared as well, so the reach is a square and not a disc.
  EXPECT_EQ(h.UserValid()[14 * 20 + 14], 0);
  EXPECT_EQ(h.UserValid()[19 * 20 + 13], 255);
  // Clipping leaves an empty box here. Nothing is asserted afterwards; the call has to return
  // without throwing.
  h.ClearNearUser(p.depth, segLabels, 2, 300, 400, 300, 400);  // wholly outside: nothing
}

// Size and type are checked before anything is written, so the history is still empty after all
// the refused calls.
TEST(UserHistory2, RefusesPlanesOfAnotherSizeOrType) {
  UserHistory2 h(8, 6);
  Planes good(8, 6, 1000, kUser);
  Planes small(7, 6, 1000, kUser);
  // CV_16U has the same element size as CV_16S, so a check of dimensions or bytes alone would let
  // it through.
  cv::Mat wrongType(6, 8, CV_16U, cv::Scalar(1000));
  EXPECT_THROW(h.Update(small.depth, good.labels, kUser), std::invalid_argument);
  EXPECT_THROW(h.Update(good.depth, small.labels, kUser), std::invalid_argument);
  EXPECT_THROW(h.Update(wrongType, good.labels, kUser), std::invalid_argument);
  EXPECT_THROW(h.ClearNearUser(small.depth, small.labels, kUser, 0, 6, 0, 8), std::invalid_argument);
  EXPECT_THROW(UserHistory2(8, 6, small.depth, small.labels, kUser), std::invalid_argument);
  EXPECT_EQ(h.UserValid()[0], 0);
}

// The constructor with parameters reads its keys from the map. The seeded one takes over depth
// where the label matches, with the base confidence as its start.
TEST(UserHistory2, ParamsAndSeededConstructors) {
  ParamMap params{{"base_confidence", "0.5"},
                  {"depth_history_user_difference", "40"},
                  {"depth_history_user_confidence", "0.1"},
                  {"depth_history_clear_window", "2"}};
  UserHistory2 h(3, 2, params);
  EXPECT_FLOAT_EQ(h.BaseConfidence(), 0.5f);
  EXPECT_EQ(h.UserDifference(), 40);
  EXPECT_FLOAT_EQ(h.ConfidenceStep(), 0.1f);
  EXPECT_EQ(h.ClearWindow(), 2);

  Planes p(3, 2, 900, 0);
  // Row 1, column 2 of a map 3 wide is index 5, the one pixel belonging to the user.
  p.labels.at<int32_t>(1, 2) = kUser;
  UserHistory2 seeded(3, 2, p.depth, p.labels, kUser, params);
  EXPECT_EQ(seeded.UserDepth()[5], 900);
  // Seeding marks a pixel with 1, while Update marks it with 255, so code reading this plane
  // should test for non-zero.
  EXPECT_EQ(seeded.UserValid()[5], 1);
  EXPECT_FLOAT_EQ(seeded.UserConfidence()[5], 0.5f);
  EXPECT_EQ(seeded.UserValid()[0], 0);
  UserHistory2 plain(3, 2, p.depth, p.labels, kUser);
  // Without parameters the start is the default 0.25 instead of the 0.5 from the map.
  EXPECT_FLOAT_EQ(plain.UserConfidence()[5], 0.25f);

  ParamMap missing = params;
  missing.erase("depth_history_clear_window");
  // A missing key is an error; no default is put in its place.
  EXPECT_THROW(UserHistory2(3, 2, missing), std::out_of_range);
}

}  // namespace
