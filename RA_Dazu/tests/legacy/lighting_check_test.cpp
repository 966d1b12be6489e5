// Lighting and presence feedback: the process-wide periods, low light, backlight, the guarded
// divisions, the distance score, the head and bottom levels, and the record through the C interface.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <stdexcept>
#include <vector>

#include "frames/VmoFrame2D.h"
#include "legacy/LightingAnalyzer.h"
#include "legacy/LightingCheck.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"
#include "vmo_api.h"

namespace {

constexpr int kCheckW = 64, kCheckH = 48;

struct LitScene {
  // Background of grey level bg, a foreground rectangle of grey level fg (alpha 255).
  LitScene(int bg, int fg, cv::Rect person = cv::Rect(16, 8, 32, 40))
      : colour(kCheckH, kCheckW, CV_8UC3, cv::Scalar::all(bg)),
        alpha(kCheckH, kCheckW, CV_8UC1, cv::Scalar(0)),
        depth(kCheckH, kCheckW, CV_16SC1, cv::Scalar(2000)) {
    colour(person).setTo(cv::Scalar::all(fg));
    alpha(person).setTo(255);
  }
  cv::Mat colour, alpha, depth;
};

userInfo User(int meanDepth, int headTop = 200) {
  userInfo u;
  u.body.meanDepth = meanDepth;
  u.windowValid[0] = true;
  u.windows[0].top = headTop;
  return u;
}

// Runs the check n times on one scene.
void RunTimes(LightingCheck& check, const LitScene& s, int n, std::span<const userInfo> users = {}) {
  for (int i = 0; i < n; ++i) check.Run(s.colour, s.depth, s.alpha, users);
}

class LightingCheckTest : public ::testing::Test {
protected:
  void SetUp() override { LightingAnalyzer::ResetPeriodCounters(); }
  UE_Config cfg;
};

}  // namespace

TEST_F(LightingCheckTest, AnalysesOnTheThirdRunAndPublishesOnTheNinth) {
  cfg.lighting_check_enable = true;
  LightingCheck check(kCheckW, kCheckH, &cfg);
  EXPECT_EQ(check.feedback()->enabled, 1);
  const LitScene dark(20, 30);
  RunTimes(check, dark, 2);
  EXPECT_EQ(check.Lighting().ContrastScore(), 0.0f);  // nothing analysed yet
  RunTimes(check, dark, 1);
  EXPECT_EQ(check.Lighting().BrightnessScore(), 0.0f);
  EXPECT_EQ(check.Lighting().ContrastScore(), 1.0f);  // foreground brighter than background
  RunTimes(check, dark, 5);
  EXPECT_EQ(check.feedback()->lowLight, 0);  // run 8: not yet published
  RunTimes(check, dark, 1);
  EXPECT_EQ(check.feedback()->lowLight, 1);  // a dark scene: low light only
  EXPECT_EQ(check.feedback()->flag13, 0);
  EXPECT_EQ(check.feedback()->brightnessAverage, 0.0f);
  EXPECT_EQ(check.feedback()->contrastAverage, 1.0f);
  EXPECT_EQ(check.feedback()->value1, 0.0f);

  // A second check shares the periods: its first analysis waits for the shared counter.
  LightingCheck other(kCheckW, kCheckH, &cfg);
  other.Run(dark.colour, dark.depth, dark.alpha, {});
  other.Run(dark.colour, dark.depth, dark.alpha, {});
  EXPECT_EQ(other.Lighting().BrightnessScore(), 0.0f);
  other.Run(dark.colour, dark.depth, dark.alpha, {});
  EXPECT_EQ(other.Lighting().ContrastScore(), 1.0f);
}

TEST_F(LightingCheckTest, BrightBackgroundBehindADarkerPersonIsBacklight) {
  LightingCheck check(kCheckW, kCheckH, &cfg);
  const LitScene backlit(255, 128);  // foreground bin start 0.5, background all in the top bin
  RunTimes(check, backlit, 9);
  EXPECT_FLOAT_EQ(check.Lighting().ContrastScore(), 13.0f / 26.0f);
  EXPECT_EQ(check.Lighting().BrightnessScore(), 1.0f);
  EXPECT_EQ(check.feedback()->flag13, 1);
  EXPECT_EQ(check.feedback()->lowLight, 0);
  EXPECT_EQ(check.feedback()->value1, 1.0f);

  // The same contrast in a dark picture is reported as low light, not backlight.
  LightingAnalyzer::ResetPeriodCounters();
  LightingCheck dim(kCheckW, kCheckH, &cfg);
  const LitScene dimBacklit(255, 25, cv::Rect(0, 0, kCheckW, kCheckH - 1));  // one bright background row
  RunTimes(dim, dimBacklit, 9);
  EXPECT_LT(dim.feedback()->brightnessAverage, 0.5f);
  EXPECT_EQ(dim.feedback()->lowLight, 1);
  EXPECT_EQ(dim.feedback()->flag13, 0);
}

TEST_F(LightingCheckTest, NoBackgroundAndTheEmptyLowerMeanScoreOne) {
  LightingAnalyzer a(kCheckW, kCheckH, &cfg);
  vmo::FeedbackRecord fb;
  auto analyse = [&](const LitScene& s) {
    LightingAnalyzer::ResetPeriodCounters();
    for (int i = 0; i < 3; ++i) a.Run(s.colour, s.alpha, fb);
    return a.ContrastScore();
  };
  EXPECT_EQ(analyse(LitScene(0, 200, cv::Rect(0, 0, kCheckW, kCheckH))), 1.0f);  // all foreground
  // Background at value 0.9: in the three top bins, yet not above 0.9; nothing below them.
  EXPECT_EQ(analyse(LitScene(230, 20)), 1.0f);
  // Background spread below the top bins gets the background-mean ramp.
  LitScene spread(230, 20);
  spread.colour.rowRange(0, 24).setTo(cv::Scalar::all(26));  // bin 2 over half the rows
  EXPECT_LT(analyse(spread), 0.5f);

  EXPECT_EQ(LightingAnalyzer::Ramp(0.2f, 0.2f, 0.4f, 0.7f), 0.0f);
  EXPECT_EQ(LightingAnalyzer::Ramp(0.4f, 0.2f, 0.4f, 0.7f), 0.5f);
  EXPECT_EQ(LightingAnalyzer::Ramp(5.0f, 0.2f, 0.4f, 0.7f), 1.0f);
}

TEST_F(LightingCheckTest, DistanceScoreAndFlags) {
  struct Case {
    int depth;
    float score;
    uint8_t near, far;
  };
  LightingCheck check(kCheckW, kCheckH, &cfg);
  const LitScene s(100, 100);
  for (const Case c : {Case{600, 100.0f / 650.0f - 1.0f, 1, 0}, Case{1400, 0.0f, 0, 0}, Case{1800, 1.0f, 0, 1},
                       Case{400, -1.0f, 1, 0}}) {
    const std::vector<userInfo> users{User(c.depth)};
    check.Run(s.colour, s.depth, s.alpha, users);
    EXPECT_FLOAT_EQ(check.feedback()->value2, c.score) << c.depth;
    EXPECT_EQ(check.feedback()->flag15, c.near) << c.depth;
    EXPECT_EQ(check.feedback()->flag16, c.far) << c.depth;
    EXPECT_EQ(check.feedback()->flag17, 0);
  }
  // The last user decides.
  const std::vector<userInfo> two{User(600), User(1800)};
  check.Run(s.colour, s.depth, s.alpha, two);
  EXPECT_EQ(check.feedback()->flag16, 1);
  EXPECT_EQ(check.feedback()->flag15, 0);
  check.Run(s.colour, s.depth, s.alpha, {});
  EXPECT_EQ(check.feedback()->flag17, 1);
  EXPECT_EQ(check.feedback()->value2, 0.0f);
}

TEST_F(LightingCheckTest, HeadAtTopAndBottomLevels) {
  LightingCheck check(kCheckW, kCheckH, &cfg);  // crop_top 40: a head above row 50 is near the top
  LitScene s(100, 100);
  const std::vector<userInfo> high{User(1400, 49)}, low{User(1400, 50)};
  check.Run(s.colour, s.depth, s.alpha, high);
  EXPECT_FLOAT_EQ(check.Presence().TopLevel(), 0.6f);
  EXPECT_EQ(check.feedback()->flag1, 1);
  RunTimes(check, s, 6, high);
  EXPECT_EQ(check.Presence().TopLevel(), 1.0f);
  for (int i = 1; i <= 5; ++i) {
    check.Run(s.colour, s.depth, s.alpha, low);
    EXPECT_EQ(check.feedback()->flag1, i < 5 ? 1 : 0) << i;
  }

  EXPECT_EQ(check.Presence().BottomLevel(), 0.0f);  // twelve frames with depth at the bottom

  // Depth missing over the bottom rows: 0.5 + 0.05 per frame, flagged above 0.5.
  LightingCheck fresh(kCheckW, kCheckH, &cfg);
  s.depth.rowRange(kCheckH - 40, kCheckH).setTo(0);
  fresh.Run(s.colour, s.depth, s.alpha, low);
  EXPECT_FLOAT_EQ(fresh.Presence().BottomLevel(), 0.55f);
  EXPECT_EQ(fresh.feedback()->flag2, 1);
  s.depth.setTo(2000);
  fresh.Run(s.colour, s.depth, s.alpha, low);
  EXPECT_EQ(fresh.feedback()->flag2, 0);
}

TEST_F(LightingCheckTest, DepthOfItsOwnSizeAndRefusedPlanes) {
  // A 640x480 depth plane behind a 1280x720 picture: the band is the depth plane's last rows.
  LightingCheck check(1280, 720, &cfg);
  cv::Mat colour(720, 1280, CV_8UC3, cv::Scalar::all(90)), alpha(720, 1280, CV_8UC1, cv::Scalar(0));
  cv::Mat depth(480, 640, CV_16SC1, cv::Scalar(1500));
  depth.rowRange(440, 480).setTo(0);
  check.Run(colour, depth, alpha, {});
  EXPECT_EQ(check.feedback()->flag2, 1);

  const vmo::FeedbackRecord before = *check.feedback();
  const cv::Mat smallAlpha(360, 640, CV_8UC1, cv::Scalar(0));
  const cv::Mat shortColour(719, 1280, CV_8UC3, cv::Scalar::all(0));
  EXPECT_THROW(check.Run(colour, depth, smallAlpha, {}), std::invalid_argument);
  EXPECT_THROW(check.Run(shortColour, depth, alpha, {}), std::invalid_argument);
  EXPECT_THROW(check.Run(colour, cv::Mat(), alpha, {}), std::invalid_argument);
  EXPECT_THROW(check.Run(colour, cv::Mat(480, 640, CV_8UC1), alpha, {}), std::invalid_argument);
  EXPECT_EQ(check.feedback()->flag17, before.flag17);
  EXPECT_THROW(LightingCheck(0, 10, &cfg), std::invalid_argument);
  EXPECT_THROW(LightingCheck(10, 10, nullptr), std::invalid_argument);
}

TEST_F(LightingCheckTest, TheWorkersCopyReachesTheCInterface) {
  LightingCheck check(kCheckW, kCheckH, &cfg);
  const LitScene backlit(255, 128);
  const std::vector<userInfo> users{User(600, 10)};
  RunTimes(check, backlit, 9, users);
  ASSERT_EQ(check.feedback()->flag13, 1);

  vmo::frame_sizes_t sizes;
  sizes.colorSize = sizes.colorProcSize = sizes.workSize = sizes.outputSize = {kCheckW, kCheckH};
  vmo::Frame2D frame(sizes);
  *frame.feedback = *check.feedback();  // as the worker copies the engine's signal
  auto* handle = reinterpret_cast<VmoFrame*>(static_cast<vmo::Frame*>(&frame));
  // Backlight (bit 0), user too near (bit 2), head at top (bit 6).
  EXPECT_EQ(vmo_frame_get_feedback_flags(handle), 1 | 4 | 64);
  EXPECT_EQ(vmo_frame_get_feedback_value(handle, 1), check.feedback()->value1);
  EXPECT_FLOAT_EQ(vmo_frame_get_feedback_value(handle, 2), 100.0f / 650.0f - 1.0f);
}
