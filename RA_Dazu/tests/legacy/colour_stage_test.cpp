// Legacy colour stage: the person of the synthetic scene cut from a band of uncertain labels, the
// buffers it marks ready, the reset's primed set, the background-change reset request and the
// configurations it refuses.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SyntheticScene.h"
#include "data/DataFactory.h"
#include "data/UE_Data.h"
#include "legacy/Frame.h"
#include "legacy/UE_Color.h"
#include "ue/UE_Config.h"

namespace {

// A data set that records the order in which buffers are marked ready, over a real set.
class RecordingBuffer : public UE_Buffer {
public:
  RecordingBuffer(UE_Buffer* inner, std::string name, std::vector<std::string>* log)
      : inner_(inner), name_(std::move(name)), log_(log) {}
  void* Data() override { return inner_->Data(); }
  void* DataNoWait() override { return inner_->DataNoWait(); }
  const void* DataNoWait() const override { return inner_->DataNoWait(); }
  void SetReady() override {
    log_->push_back(name_);
    inner_->SetReady();
  }
  void ClearReady() override { inner_->ClearReady(); }
  bool IsReady() const override { return inner_->IsReady(); }
  int64_t Size() const override { return inner_->Size(); }
  int64_t Width() const override { return inner_->Width(); }
  int64_t Height() const override { return inner_->Height(); }
  int32_t Type() const override { return inner_->Type(); }

private:
  UE_Buffer* inner_;
  std::string name_;
  std::vector<std::string>* log_;
};

class RecordingData : public UE_Data {
public:
  explicit RecordingData(UE_Data* inner) : inner_(inner) {}
  ~RecordingData() override = default;
  const UE_Buffer* GetBuffer(const char* name) const override { return Wrap(name); }
  UE_Buffer* GetBuffer(const char* name) override { return Wrap(name); }
  void AddRef() override { inner_->AddRef(); }
  void Release() override { inner_->Release(); }
  void Accept(ConstVisitor& visitor) const override { static_cast<const UE_Data*>(inner_)->Accept(visitor); }
  void Accept(Visitor& visitor) override { inner_->Accept(visitor); }
  mutable std::vector<std::string> readied;  // the buffers' log, written through const lookups too

private:
  RecordingBuffer* Wrap(const char* name) const {
    auto& slot = buffers_[name];
    if (!slot) slot = std::make_unique<RecordingBuffer>(inner_->GetBuffer(name), name, &readied);
    return slot.get();
  }
  UE_Data* inner_;
  mutable std::map<std::string, std::unique_ptr<RecordingBuffer>> buffers_;
};

// The stage with its factory and the baton's two sets; the test plays the colour
// region-of-interest stage by writing "color_roi_in".
struct ColourStageRig {
  ColourStageRig(int width, int height, const UE_Config& config)
      : cfg(config), factory(CreateDataFactory()), stage(width, height, &cfg, nullptr, factory.get()),
        frame(width, height, width, height, &cfg) {
    previous = factory->CreateData();
    EXPECT_EQ(stage.Reset(previous), 0);
  }
  ~ColourStageRig() {
    previous->Release();
    if (current) current->Release();
  }
  int Step(const cv::Mat& bgr, const cv::Mat& roi, std::vector<std::string>* readied = nullptr) {
    if (current) {
      previous->Release();
      previous = current;
    }
    current = factory->CreateData();
    std::memcpy(frame.raw->color, bgr.data, bgr.total() * 3);
    UE_Buffer* in = current->GetBuffer("color_roi_in");
    EXPECT_EQ(in->Size(), int64_t(roi.total()));
    std::memcpy(in->DataNoWait(), roi.data, roi.total());
    in->SetReady();
    if (!readied) return stage.Run(frame, current, previous);
    RecordingData recording(current);
    const int result = stage.Run(frame, &recording, previous);
    *readied = recording.readied;
    return result;
  }
  cv::Mat Alpha() const {
    return cv::Mat(frame.computed->height, frame.computed->width, CV_8UC1, frame.computed->alpha);
  }

  UE_Config cfg;
  DataFactoryPtr factory;
  UE_Color stage;
  Frame frame;
  UE_Data* previous = nullptr;
  UE_Data* current = nullptr;
};

// "color_roi_in" at the processing size: 8 well inside the person, 2 in a band around its outline,
// 1 elsewhere.
cv::Mat BandLabels(const cv::Mat& person, const UE_Config& cfg, int w, int h) {
  cv::Mat small(h, w, CV_8UC1);
  const int shift = cfg.downscale_enable ? cfg.downscale_shift : 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      small.at<uint8_t>(y, x) = person.at<uint8_t>(cfg.crop_top + (y << shift), cfg.crop_left + (x << shift));
  cv::Mat inner, outer;
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, {7, 7});
  cv::erode(small, inner, k);
  cv::dilate(small, outer, k);
  cv::Mat roi(h, w, CV_8UC1, cv::Scalar(1));
  roi.setTo(2, outer);
  roi.setTo(8, inner);
  return roi;
}

}  // namespace

TEST(UE_Color, CutsThePersonFromItsUncertainBand) {
  UE_Config cfg;
  ColourStageRig rig(640, 480, cfg);
  ASSERT_EQ(rig.stage.processingWidth, 296);
  ASSERT_EQ(rig.stage.processingHeight, 200);
  EXPECT_EQ(rig.stage.labelSourceName, "roi_prepareregions_output");
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(640, 480, 520.0f).Render();
  const cv::Mat person = scene.truth == depth_test::kScenePerson;
  const cv::Mat roi = BandLabels(person, cfg, 296, 200);

  // The first run after the reset does not wait (a wait would run out its limit and fail the run):
  // the primed set is ready.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(rig.Step(scene.bgr, roi), 0) << k;
  std::vector<std::string> readied;
  ASSERT_EQ(rig.Step(scene.bgr, roi, &readied), 0);
  const std::vector<std::string> order = {"UEColor_rgb_in",  "roi_pre_cut",    "roi_post_cut",
                                          "alpha_median_in", "alpha_edge_out", "UE_computed_color"};
  std::vector<std::string> own;  // first marks only: components may mark a buffer they read again
  for (const std::string& name : readied)
    if (std::find(order.begin(), order.end(), name) != order.end() &&
        std::find(own.begin(), own.end(), name) == own.end())
      own.push_back(name);
  EXPECT_EQ(own, order);
  EXPECT_NE(std::find(readied.begin(), readied.end(), "alpha_median_out"), readied.end());

  // Inside the processed window the alpha is the person.
  const cv::Rect window(24, 40, 592, 400);
  const cv::Mat alpha = rig.Alpha()(window) > 0;
  const cv::Mat truth = person(window);
  const double overlap = cv::countNonZero(alpha & truth), both = cv::countNonZero(alpha | truth);
  EXPECT_GT(overlap / both, 0.95);
  EXPECT_EQ(cv::countNonZero(rig.Alpha()(cv::Rect(0, 0, 640, 40))), 0);  // cropped away
  // The output colour is the frame's colour, corrected only along the alpha's border.
  const cv::Mat out(480, 640, CV_8UC3, rig.frame.computed->color);
  cv::Mat changed;
  cv::cvtColor(cv::abs(out - scene.bgr), changed, cv::COLOR_BGR2GRAY);
  EXPECT_GT(cv::countNonZero(changed), 0);
  EXPECT_LT(cv::countNonZero(changed), 640 * 480 / 50);
  cv::Mat edge;
  cv::morphologyEx(rig.Alpha(), edge, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {7, 7}));
  EXPECT_EQ(cv::countNonZero(changed & (edge == 0)), 0);
  EXPECT_EQ(rig.stage.frameCount, 6);
}

TEST(UE_Color, TwoLossChecksThenACleanOneRequestAReset) {
  // No cropping or downscaling and no region preparation, so background labels reach the edge
  // check as they are; checks on every frame with a limit of 1 / 1 (the defaults give 10 / 10).
  UE_Config cfg;
  cfg.crop_enable = false;
  cfg.downscale_enable = false;
  cfg.prepare_regions_enable = false;
  cfg.edge_history_interval = 1;
  cfg.background_reset_frames = 1;
  const int w = 160, h = 120;
  ColourStageRig rig(w, h, cfg);
  EXPECT_EQ(rig.stage.labelSourceName, "color_roi_in");
  const cv::Mat roi(h, w, CV_8UC1, cv::Scalar(1));
  // Vertical stripes, 4 columns wide: the left third always black and white; the middle third
  // differing by 100 and the right third by 133 per channel until the background goes flat. Their
  // remembered differences decay below the strong-edge sum on consecutive checks.
  auto picture = [&](bool striped) {
    cv::Mat bgr(h, w, CV_8UC3, cv::Scalar::all(100));
    for (int x = 0; x < w; ++x) {
      const bool odd = (x / 4) % 2 == 1;
      int v = 100;
      if (x < 52) v = odd ? 255 : 0;
      else if (striped && x < 108) v = odd ? 200 : 100;
      else if (striped) v = odd ? 233 : 100;
      bgr.col(x).setTo(cv::Scalar::all(v));
    }
    return bgr;
  };
  const cv::Mat striped = picture(true), flat = picture(false);
  std::vector<int> runs;
  ASSERT_EQ(rig.Step(striped, roi), 0);
  ASSERT_EQ(rig.Step(striped, roi), 0);
  for (int k = 0; k < 9 && !rig.stage.resetRequested; ++k) {
    ASSERT_EQ(rig.Step(flat, roi), 0);
    runs.push_back(rig.stage.backgroundChangeRun);
  }
  EXPECT_TRUE(rig.stage.resetRequested);
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(std::vector<int>(runs.end() - 3, runs.end()), (std::vector<int>{1, 2, 2}));  // kept on the request

  // A single loss followed by a clean check does not, and clears the run.
  UE_Config single = cfg;
  ColourStageRig once(w, h, single);
  auto onlyMiddle = [&](bool striped) {
    cv::Mat bgr = picture(true);
    if (!striped) bgr.colRange(52, 108).setTo(cv::Scalar::all(100));
    return bgr;
  };
  ASSERT_EQ(once.Step(onlyMiddle(true), roi), 0);
  ASSERT_EQ(once.Step(onlyMiddle(true), roi), 0);
  std::vector<int> singleRuns;
  for (int k = 0; k < 8; ++k) {
    ASSERT_EQ(once.Step(onlyMiddle(false), roi), 0);
    singleRuns.push_back(once.stage.backgroundChangeRun);
  }
  EXPECT_FALSE(once.stage.resetRequested);
  EXPECT_NE(std::find(singleRuns.begin(), singleRuns.end(), 1), singleRuns.end());
  EXPECT_EQ(singleRuns.back(), 0);

  // The reset clears the request.
  UE_Data* primed = rig.factory->CreateData();
  EXPECT_EQ(rig.stage.Reset(primed), 0);
  EXPECT_FALSE(rig.stage.resetRequested);
  EXPECT_EQ(rig.stage.backgroundChangeRun, 0);
  primed->Release();
}

TEST(UE_Color, RefusedConfigurationsGiveMinusOne) {
  struct Case {
    const char* name;
    void (*change)(UE_Config&);
  };
  const Case cases[] = {
      {"no median filter", [](UE_Config& c) { c.alpha_median_enable = false; }},
      {"border check without the cut", [](UE_Config& c) { c.grabcut_enable = false; }},
      {"region preparation without colour history", [](UE_Config& c) { c.color_history_enable = false; }},
      {"downscaled median without region preparation", [](UE_Config& c) { c.prepare_regions_enable = false; }},
      {"reduced alpha with matting",
       [](UE_Config& c) {
         c.downscale = true;
         c.edge_color_check_enable = false;
         c.mean_color_enable = true;
       }},
      {"reduced alpha with the border check", [](UE_Config& c) { c.downscale = true; }},
      {"reduced alpha with the lighting check",
       [](UE_Config& c) {
         c.downscale = true;
         c.edge_color_check_enable = false;
         c.lighting_check_enable = true;
       }},
      {"margins leave no picture", [](UE_Config& c) { c.crop_left = 620; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UE_Config cfg;
    c.change(cfg);
    DataFactoryPtr factory(CreateDataFactory());
    UE_Color stage;
    EXPECT_EQ(stage.Init(640, 480, &cfg, nullptr, factory.get()), -1);
    EXPECT_FALSE(stage.Initialised());
    EXPECT_EQ(factory->GetBufferDescription("UE_computed_color").width, 0);  // nothing registered
    Frame frame(640, 480, 640, 480, &cfg);
    EXPECT_EQ(stage.Run(frame, nullptr, nullptr), -1);
  }
  UE_Config cfg;
  DataFactoryPtr factory(CreateDataFactory());
  EXPECT_THROW(UE_Color(640, 480, nullptr, nullptr, factory.get()), std::invalid_argument);
}

TEST(UE_Color, AReducedAlphaPlaneRunsWithoutTheFullSizeChecks) {
  UE_Config cfg;
  cfg.downscale = true;
  cfg.edge_color_check_enable = false;
  ColourStageRig rig(640, 480, cfg);
  ASSERT_EQ(rig.frame.computed->width, 320);
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(640, 480, 520.0f).Render();
  const cv::Mat person = scene.truth == depth_test::kScenePerson;
  const cv::Mat roi = BandLabels(person, cfg, 296, 200);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(rig.Step(scene.bgr, roi), 0);
  cv::Mat half;
  cv::resize(person, half, {320, 240}, 0, 0, cv::INTER_NEAREST);
  const cv::Rect window(12, 20, 296, 200);
  const cv::Mat alpha = rig.Alpha()(window) > 0;
  const double overlap = cv::countNonZero(alpha & half(window)), both = cv::countNonZero(alpha | half(window));
  EXPECT_GT(overlap / both, 0.9);
}
