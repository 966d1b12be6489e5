// User depth matcher: background, users, ties, reclassification and size checks.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <vector>

#include "legacy/DepthPixelHistory.h"
#include "legacy/DetectedUser.h"
#include "legacy/UserDepthMatcher.h"
#include "ue/UE_Config.h"

namespace {

constexpr int kNoHistory = -1;  // a pixel the history never learned

// A history whose pixels are stable at the given depths with confidence 0.25 (three agreeing
// frames); kNoHistory leaves a pixel empty.
void LearnHistory(DepthPixelHistory& h, const std::vector<int>& depths) {
  cv::Mat d(1, int(depths.size()), CV_16SC1);
  std::vector<int32_t> labels(depths.size());
  for (size_t i = 0; i < depths.size(); ++i) {
    d.at<int16_t>(int(i)) = int16_t(depths[i] == kNoHistory ? 0 : depths[i]);
    labels[i] = depths[i] == kNoHistory ? -1 : 0;
  }
  for (int f = 0; f < 3; ++f) h.Update(d, labels);
}

// A user whose model holds the same depth and confidence everywhere.
void MakeUser(DetectedUser& u, const UE_Config& cfg, int width, int32_t id, int16_t depth, float confidence) {
  u.id = id;
  u.depthHistory.Init(width, 1, &cfg);
  std::fill_n(u.depthHistory.depth.get(), width, depth);
  std::fill_n(u.depthHistory.confidence.get(), width, confidence);
}

cv::Mat Row(const std::vector<int>& depths) {
  cv::Mat d(1, int(depths.size()), CV_16SC1);
  for (size_t i = 0; i < depths.size(); ++i) d.at<int16_t>(int(i)) = int16_t(depths[i]);
  return d;
}

}  // namespace

TEST(UserDepthMatcher, WithoutUsersLabelsBackgroundForegroundAndInvalid) {
  UE_Config cfg;
  cfg.depth_match_max_depth = 2000;
  const std::vector<int> history = {1000, 1000, 1000, 1000, kNoHistory, 1000, 1000, 1000};
  const std::vector<int> depth = {1000, 1049, 1050, 951, 1000, 0, -5, 2001};
  const std::vector<int32_t> want = {0, 0, 1, 0, 1, -1, -1, -1};
  const int w = int(depth.size());
  DepthPixelHistory h;
  h.Init(w, 1, &cfg);
  LearnHistory(h, history);
  UserDepthMatcher m;
  m.Init(w, 1, &cfg);
  std::vector<int32_t> labels(w, 77);
  m.Classify(Row(depth), labels, h, 0, nullptr);
  EXPECT_EQ(labels, want);

  // A user list with a count of 0 is no user at all.
  DetectedUser u;
  MakeUser(u, cfg, w, 2, 1000, 1.0f);
  m.Classify(Row(depth), labels, h, 0, &u);
  EXPECT_EQ(labels, want);
}

TEST(UserDepthMatcher, UsersAgainstHistoryAndEachOther) {
  UE_Config cfg;
  // Pixel depth 1010 against a history stable at 1000 (confidence 0.25): 10 / 0.25 = 40.
  const struct {
    const char* what;
    int history;
    int16_t firstDepth;
    float firstConfidence;
    int16_t secondDepth;
    float secondConfidence;
    int32_t want;
  } rows[] = {
      {"equal scores: the first in list order", kNoHistory, 1000, 0.5f, 1020, 0.5f, 5},
      {"a strictly better later user", kNoHistory, 1000, 0.5f, 1015, 0.5f, 4},
      {"tie with the history: the user", 1000, 1020, 0.25f, 1020, 0.0f, 5},
      {"user better than the history", 1000, 1020, 0.5f, 1020, 0.0f, 5},
      {"history better than the user", 1000, 1030, 0.25f, 1030, 0.0f, 0},
      {"model below the confidence threshold", kNoHistory, 1010, 0.24f, 1010, 0.2f, 1},
      {"difference at the tolerance", kNoHistory, 1060, 1.0f, 960, 1.0f, 1},
  };
  for (const auto& r : rows) {
    DepthPixelHistory h;
    h.Init(1, 1, &cfg);
    LearnHistory(h, {r.history});
    DetectedUser first, second;
    MakeUser(first, cfg, 1, 5, r.firstDepth, r.firstConfidence);
    MakeUser(second, cfg, 1, 4, r.secondDepth, r.secondConfidence);
    first.next = &second;
    UserDepthMatcher m;
    m.Init(1, 1, &cfg);
    std::vector<int32_t> labels(1);
    m.Classify(Row({1010}), labels, h, 2, &first);
    EXPECT_EQ(labels[0], r.want) << r.what;
  }
}

TEST(UserDepthMatcher, ModelMovesByTheUsersMotionIn16BitArithmetic) {
  UE_Config cfg;
  DepthPixelHistory h;
  h.Init(4, 1, &cfg);
  DetectedUser u;
  MakeUser(u, cfg, 4, 7, 0, 0.0f);
  u.depthHistory.depth[0] = 900;
  u.depthHistory.confidence[0] = 1.0f;
  u.motionX = 1;  // the model's pixel 0 predicts pixel 1; pixels 2, 3 read model pixels 1, 2
  u.motionZ = 100;
  UserDepthMatcher m;
  m.Init(4, 1, &cfg);
  std::vector<int32_t> labels(4);
  m.Classify(Row({1000, 1000, 1000, 1000}), labels, h, 1, &u);
  // Pixel 0 reads model pixel -1, limited to 0.
  EXPECT_EQ(labels, (std::vector<int32_t>{7, 7, 1, 1}));

  // Model 32767 plus offset 1 wraps to -32768; 32767 minus that wraps to -1: a match.
  u.depthHistory.depth[0] = 32767;
  u.motionX = 0;
  u.motionZ = 1;
  m.Classify(Row({32767, 1, 1, 1}), labels, h, 1, &u);
  EXPECT_EQ(labels[0], 7);
}

TEST(UserDepthMatcher, ReclassifyKeepsBackgroundAndInvalid) {
  UE_Config cfg;
  DepthPixelHistory h;
  h.Init(5, 1, &cfg);
  DetectedUser u;
  MakeUser(u, cfg, 5, 3, 1000, 1.0f);
  UserDepthMatcher m;
  m.Init(5, 1, &cfg);
  // In place: the previous labels are the plane being written. Pixel 4 has no depth but is
  // decided again without the range test.
  std::vector<int32_t> labels = {-1, 0, 1, 9, 1};
  m.Reclassify(Row({1000, 1000, 1000, 1000, 0}), labels, h, 1, &u, labels);
  EXPECT_EQ(labels, (std::vector<int32_t>{-1, 0, 3, 3, 1}));
}

TEST(UserDepthMatcher, RefusesBadSizesBeforeWriting) {
  UE_Config cfg;
  UserDepthMatcher m;
  EXPECT_THROW(m.Init(0, 4, &cfg), std::invalid_argument);
  EXPECT_THROW(m.Init(4, -1, &cfg), std::invalid_argument);
  m.Init(4, 2, &cfg);
  DepthPixelHistory h;
  h.Init(4, 2, &cfg);
  DepthPixelHistory small;
  small.Init(4, 1, &cfg);
  DetectedUser u;
  MakeUser(u, cfg, 4, 2, 1000, 1.0f);  // 4 x 1: another size
  const cv::Mat depth(2, 4, CV_16SC1, cv::Scalar(1000));
  std::vector<int32_t> labels(8, 77);
  std::vector<int32_t> shortLabels(7, 77);
  EXPECT_THROW(m.Classify(cv::Mat(2, 5, CV_16SC1, cv::Scalar(1000)), labels, h, 0, nullptr), std::invalid_argument);
  EXPECT_THROW(m.Classify(cv::Mat(2, 4, CV_16UC1, cv::Scalar(1000)), labels, h, 0, nullptr), std::invalid_argument);
  EXPECT_THROW(m.Classify(depth, shortLabels, h, 0, nullptr), std::invalid_argument);
  EXPECT_THROW(m.Classify(depth, labels, small, 0, nullptr), std::invalid_argument);
  EXPECT_THROW(m.Classify(depth, labels, h, 1, &u), std::invalid_argument);
  EXPECT_THROW(m.Reclassify(depth, labels, h, 0, nullptr, shortLabels), std::invalid_argument);
  EXPECT_EQ(labels, std::vector<int32_t>(8, 77));
  EXPECT_EQ(shortLabels, std::vector<int32_t>(7, 77));
}
