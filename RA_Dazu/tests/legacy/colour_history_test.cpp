// Colour history: learning in named buffers, forgetting near changed users, classification, the view, errors and ready flags.
#include <gtest/gtest.h>

#include <boost/ptr_container/exception.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "SyntheticScene.h"
#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "legacy/ColorClassifyModule.h"
#include "legacy/ColorHistoryBuffers.h"
#include "legacy/ColorHistoryModel.h"
#include "legacy/ColorHistoryView.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

namespace {

using depth_test::SyntheticScene;
using B = ColorHistoryBuffers;

constexpr int kHistoryW = 64, kHistoryH = 48;

// Person 8, everything else background 1.
std::vector<uint8_t> SceneLabels(const cv::Mat& truth) {
  // Filled row by row, so index r * cols + c matches the layout of the history planes. Both
  // persons get 8, and any other truth value counts as background.
  std::vector<uint8_t> labels;
  for (int r = 0; r < truth.rows; ++r)
    for (int c = 0; c < truth.cols; ++c) {
      const int32_t t = truth.at<int32_t>(r, c);
      labels.push_back(t == depth_test::kScenePerson || t == depth_test::kSceneSecondPerson ? 8 : 1);
    }
  return labels;
}

// The cast is unchecked: T has to match the element type of the named buffer, for example uint16_t
// for the mean square and float for the confidences.
template <typename T>
const T* Plane(UE_Data* set, const char* name) {
  return static_cast<const T*>(set->GetBuffer(name)->DataNoWait());
}

// A model on a factory whose "UEColor_rgb_in" is filled from rendered frames, with two buffer
// sets that take turns as current and previous, as the legacy colour stage uses them.
struct HistoryRig {
  // Declaration order matters. The model is given pointers to cfg and the factory, so both are
  // declared before it and destroyed after it, and the classify module, made by the model, goes
  // first.
  UE_Config cfg;
  DataFactoryPtr factory{CreateDataFactory()};
  ColorHistoryModel model;
  UE_ModulePtr<ColorClassifyModule> classify;
  UE_Data* sets[2] = {nullptr, nullptr};
  int latest = 0;
  cv::Mat scene = SyntheticScene(kHistoryW, kHistoryH, 60.0f).Render().bgr;
  // The scene is rendered a second time for its truth map. Both calls need the same arguments, or
  // the labels would not fit the picture.
  std::vector<uint8_t> labels = SceneLabels(SyntheticScene(kHistoryW, kHistoryH, 60.0f).Render().truth);

  explicit HistoryRig(const std::function<void(UE_Config&)>& tune = {}, bool withColor = true) {
    // A period of 1 makes each frame a learning frame. The tuning runs afterwards so that a test
    // can override it, and before Init, which checks the settings.
    cfg.color_history_period = 1;
    if (tune) tune(cfg);
    if (withColor) factory->AddBuffer(B::kColorName, {kHistoryW, kHistoryH, 7});
    model.Init(kHistoryW, kHistoryH, &cfg, factory.get());
    if (withColor) classify = model.CreateClassifyModule(factory.get());
    for (auto*& s : sets) {
      // The sets are created last, once Init and CreateClassifyModule have had the factory, so
      // that they hold the history and classification buffers. Reset then gives the first Step a
      // usable previous history with its ready flags set.
      s = factory->CreateData();
      model.Reset(s);
    }
  }
  ~HistoryRig() {
    for (auto* s : sets) s->Release();
  }
  UE_Data* Latest() { return sets[latest]; }
  UE_Data* Other() { return sets[1 - latest]; }

  static void SetColor(UE_Data* set, const cv::Mat& bgr) {
    UE_Buffer* b = set->GetBuffer(B::kColorName);
    // Copied row by row because a cv::Mat may pad its rows, while the buffer is tightly packed at
    // kHistoryW * 3 bytes. The picture has to be kHistoryW pixels wide with three 8-bit channels.
    for (int r = 0; r < bgr.rows; ++r)
      std::memcpy(static_cast<uint8_t*>(b->DataNoWait()) + size_t(r) * kHistoryW * 3, bgr.ptr(r),
                  size_t(kHistoryW) * 3);
    b->SetReady();
  }
  // One frame: the picture goes into the other set, which becomes the latest.
  void Step(const cv::Mat& bgr, int64_t frame, std::span<const userInfo> users = {}, float lighting = 1.0f,
            const std::vector<uint8_t>* labelMap = nullptr) {
    // Other() is the current set and Latest() the previous one, whose history is carried over into
    // the current. The roles swap only after Update returns, so a throw leaves Latest() as it was.
    SetColor(Other(), bgr);
    model.Update(labelMap ? *labelMap : labels, frame, users, Other(), Latest(), lighting);
    latest = 1 - latest;
  }
  // Classifies a picture against the latest history.
  std::vector<uint8_t> Classify(const cv::Mat& bgr) {
    // The roles do not swap here, so the learnt history stays in Latest() and further pictures can
    // be classified against it. The result is copied out because the next call writes to the same
    // buffer.
    SetColor(Other(), bgr);
    classify->Run(Other(), Latest());
    EXPECT_TRUE(Other()->GetBuffer(ColorHistoryModel::kClassifyBuffer)->IsReady());
    const auto* out = Plane<uint8_t>(Other(), ColorHistoryModel::kClassifyBuffer);
    return {out, out + kHistoryW * kHistoryH};
  }
  ColorHistoryThresholds& Thresholds() {
    // The reference points into the set that is latest now. After another Step it would refer to
    // the previous set, so fetch it again.
    return *static_cast<ColorHistoryThresholds*>(Latest()->GetBuffer(B::kNames[B::kThreshold])->DataNoWait());
  }
  size_t Background() const {  // a wall pixel
    return size_t(5) * kHistoryW + 5;
  }
};

bool AllReady(UE_Data* set) {
  for (const char* name : B::kNames)
    if (!set->GetBuffer(name)->IsReady()) return false;
  return true;
}

}  // namespace

TEST(ColorHistoryModel, BackgroundLearnsWhileThePersonStaysWithoutHistory) {
  HistoryRig rig;
  EXPECT_TRUE(AllReady(rig.Latest()));
  rig.Step(rig.scene, 0);
  rig.Step(rig.scene, 1);
  UE_Data* s = rig.Latest();
  EXPECT_TRUE(AllReady(s));
  const size_t j = rig.Background();
  // Two samples of the wall's grey: its mean, variance 1, no distortion.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Plane<uint8_t>(s, B::kNames[B::kMean])[3 * j + k], 128);
    EXPECT_EQ(Plane<uint16_t>(s, B::kNames[B::kMeanSquare])[3 * j + k], 128 * 128);
    // Two equal samples have no spread, 16384 - 128 * 128 = 0, yet the variance is held at 1,
    // which keeps its inverse finite.
    EXPECT_EQ(Plane<uint16_t>(s, B::kNames[B::kVariance])[3 * j + k], 1);
    EXPECT_EQ(Plane<float>(s, B::kNames[B::kVarianceInverse])[3 * j + k], 1.0f);
  }
  EXPECT_EQ(Plane<float>(s, B::kNames[B::kBrightness])[j], 0.0f);
  EXPECT_EQ(Plane<float>(s, B::kNames[B::kChromaticity])[j], 0.0f);
  // The confidence closes a quarter of the gap to 1 with each sample after the first: 0, 0.25,
  // 0.4375, 0.578125.
  EXPECT_EQ(Plane<float>(s, B::kNames[B::kColorConfidence])[j], 0.25f);
  EXPECT_EQ(Plane<float>(s, B::kNames[B::kLightingConfidence])[j], 0.25f);
  // Every background sample votes brightness 0 (bin 50 of -5 .. 5) and chromaticity 0 (bin 0).
  EXPECT_EQ(rig.model.BrightnessHistogram()[50], 1.0f);
  EXPECT_EQ(rig.model.ChromaticityHistogram()[0], 1.0f);

  rig.Step(rig.scene, 2);  // confidence 0.4375: above the classification's 0.25
  const auto classes = rig.Classify(rig.scene);
  ColorHistoryView view;
  view.Bind(rig.model, rig.Latest());
  const auto* valid = Plane<uint8_t>(rig.Latest(), B::kNames[B::kValid]);
  int person = 0;
  for (size_t i = 0; i < rig.labels.size(); ++i) {
    const uint8_t* p = rig.scene.data + 3 * i;
    // Blue goes into the lowest byte, then green, then red, which is the packing Distance expects.
    const uint32_t packed = p[0] | p[1] << 8 | p[2] << 16;
    if (rig.labels[i] == 8) {
      ++person;
      EXPECT_EQ(valid[i], 0) << i;
      // A pixel without history is undecided, 1, and not foreground, although a person stands
      // there.
      EXPECT_EQ(classes[i], 1) << i;
      const ColorHistoryDistance d = view.Distance(int64_t(i), packed);
      EXPECT_EQ(d.valid, 0);
      EXPECT_EQ(d.distance, 0.0f);
      EXPECT_EQ(d.varianceProduct, 0.0f);
    } else {
      EXPECT_EQ(valid[i], 1) << i;
    }
  }
  // Guards against a scene without a person, where the checks above would pass without testing
  // anything.
  EXPECT_GT(person, 100);
}

TEST(ColorClassifyModule, ZeroThresholdsMarkAnyChromaticityResidualAsDiffering) {
  HistoryRig rig;
  for (int f = 0; f < 3; ++f) rig.Step(rig.scene, f);
  // Zero thresholds leave no room between lo and hi, so no pixel can be classed as matching
  // background, 4. What is left is 8 or undecided, 1.
  rig.Thresholds() = {0.0f, 0.0f, 0.0f};  // as right after a reset
  cv::Mat picture = rig.scene.clone();
  picture(cv::Rect(2, 2, 4, 4)).setTo(cv::Scalar(128, 129, 128));  // the faintest tint
  // 136 / 128 - 1 = 0.0625 on all three channels: brightness changes, chromaticity does not. The
  // value an = 0.3125 is five times that.
  picture(cv::Rect(10, 2, 4, 4)).setTo(cv::Scalar(136, 136, 136));  // brighter, same chromaticity
  const auto classes = rig.Classify(picture);
  EXPECT_EQ(classes[size_t(3) * kHistoryW + 3], 8);
  EXPECT_EQ(classes[size_t(3) * kHistoryW + 11], 1);  // an = 0.3125 lies neither outside -1 .. 1 nor inside 0 .. 0
  EXPECT_EQ(classes[size_t(20) * kHistoryW + 2], 1);  // unchanged wall: an = 0, neither outside nor inside
}

TEST(ColorClassifyModule, RegionsBelowTheMinimumBecomeUndecided) {
  // The minimum lies between the two cases: a matching region of 7 pixels falls back to undecided,
  // one of 8 stays background.
  for (const auto& [inside, expected] : {std::pair{7, 1}, {8, 4}}) {
    HistoryRig rig;
    for (int f = 0; f < 3; ++f) rig.Step(rig.scene, f);
    // Opens the brightness interval to -1 .. 1 so that wall-coloured pixels, with an = 0, match,
    // while the green field still exceeds the chromaticity limit.
    rig.Thresholds() = {-1.0f, 1.0f, 1.0f};
    // A field of a foreign colour on the wall, holding a row of wall-coloured pixels.
    cv::Mat picture = rig.scene.clone();
    picture(cv::Rect(1, 1, 14, 5)).setTo(cv::Scalar(128, 200, 128));
    // The row is enclosed by the field on all sides, at most columns 3 .. 10 inside 1 .. 14, so it
    // forms a region of its own. Touching the wall would join it to a large region and hide the
    // minimum.
    picture(cv::Rect(3, 3, inside, 1)).setTo(cv::Scalar(128, 128, 128));
    const auto classes = rig.Classify(picture);
    EXPECT_EQ(classes[size_t(1) * kHistoryW + 1], 8) << inside;
    EXPECT_EQ(classes[size_t(3) * kHistoryW + 3], expected) << inside;
    // The last pixel of the row is checked as well, because the whole region has to change
    // together.
    EXPECT_EQ(classes[size_t(3) * kHistoryW + 3 + inside - 1], expected) << inside;
    EXPECT_EQ(classes[size_t(20) * kHistoryW + 2], 4) << inside;  // the rest of the wall matches
  }
}

TEST(ColorHistoryModel, LightingFactorScalesOnlyTheLightingConfidence) {
  for (const float factor : {1.0f, 0.5f}) {
    HistoryRig rig;
    for (int f = 0; f < 3; ++f) rig.Step(rig.scene, f);
    // Only this fourth step gets the factor. The colour confidence is then 0.578125, and the
    // lighting confidence is that value times the factor: 0.2890625 for 0.5.
    rig.Step(rig.scene, 3, {}, factor);
    const auto* colour = Plane<float>(rig.Latest(), B::kNames[B::kColorConfidence]);
    const auto* lighting = Plane<float>(rig.Latest(), B::kNames[B::kLightingConfidence]);
    const size_t j = rig.Background();
    EXPECT_GT(colour[j], 0.5f);
    EXPECT_EQ(lighting[j], colour[j] * factor) << factor;
  }
}

TEST(ColorHistoryModel, BlackMeansLearnAndClassifyWithoutNaN) {
  // Ratios to a black mean would be 0 / 0. The zero floor is tried too, so that finite results do
  // not depend on a positive floor.
  for (const float floor : {0.2f, 0.0f}) {
    HistoryRig rig([&](UE_Config& c) {
      c.brightness_floor = floor;
      c.chromaticity_floor = floor;
    });
    cv::Mat picture(kHistoryH, kHistoryW, CV_8UC3, cv::Scalar(0, 0, 0));
    picture(cv::Rect(0, 0, kHistoryW, 8)).setTo(cv::Scalar(40, 90, 10));
    // Uses the other background code, 4, for the whole picture, so the black area and the coloured
    // strip are both learnt.
    std::vector<uint8_t> labels(size_t(kHistoryW) * kHistoryH, 4);
    for (int f = 0; f < 4; ++f) rig.Step(picture, f, {}, 1.0f, &labels);
    UE_Data* s = rig.Latest();
    for (const int k : {B::kBrightness, B::kChromaticity, B::kColorConfidence, B::kLightingConfidence}) {
      const auto* p = Plane<float>(s, B::kNames[size_t(k)]);
      for (int i = 0; i < kHistoryW * kHistoryH; ++i) ASSERT_TRUE(std::isfinite(p[i])) << k << " " << i;
    }
    EXPECT_EQ(Plane<float>(s, B::kNames[B::kBrightness])[size_t(20) * kHistoryW + 20], 0.0f);
    float brightnessShare = 0.0f, chromaticityShare = 0.0f;
    // The histograms hold shares of the votes, not counts, so their bins add up to 1 within
    // rounding. A single NaN vote would spoil the sum.
    for (float v : rig.model.BrightnessHistogram()) brightnessShare += v;
    for (float v : rig.model.ChromaticityHistogram()) chromaticityShare += v;
    EXPECT_NEAR(brightnessShare, 1.0f, 1e-5f);
    EXPECT_NEAR(chromaticityShare, 1.0f, 1e-5f);
    const ColorHistoryThresholds t = rig.Thresholds();
    EXPECT_TRUE(std::isfinite(t.lo) && std::isfinite(t.hi) && std::isfinite(t.cd));
    for (uint8_t c : rig.Classify(picture)) ASSERT_TRUE(c == 1 || c == 4 || c == 8);
  }
}

TEST(ColorHistoryModel, IncrementalCycleEndsWithTheBuffersOfOneFullUpdate) {
  // Both rigs learn once per ten frames. The full one does it in a single update, the sliced one
  // spreads it over the cycle, so their buffers are comparable only after the tenth frame.
  HistoryRig full([](UE_Config& c) { c.color_history_period = 10; });
  HistoryRig sliced([](UE_Config& c) {
    c.color_history_period = 10;
    c.color_history_incremental = true;
  });
  // A textured picture per cycle, so that variances, distortions and thresholds all move.
  cv::RNG rng(7);
  for (int cycle = 0; cycle < 2; ++cycle) {
    cv::Mat noise(kHistoryH, kHistoryW, CV_8UC3), picture;
    // The upper bound is exclusive, so the noise is 0 .. 23 per channel. The picture stays the
    // same for the whole cycle, because the slices are taken on different frames and have to see
    // the same input.
    rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
    cv::add(full.scene, noise, picture);
    for (int f = 0; f < 10; ++f) {
      const int64_t frame = cycle * 10 + f;
      full.Step(picture, frame);
      sliced.Step(picture, frame);
      if (cycle == 0 && f == 4) {  // mid-cycle the buffers still carry the reset model
        // A partly finished update must not show: after five of ten frames the sliced rig still
        // reports no valid pixel.
        const auto* valid = Plane<uint8_t>(sliced.Latest(), B::kNames[B::kValid]);
        EXPECT_EQ(std::count(valid, valid + kHistoryW * kHistoryH, 0), kHistoryW * kHistoryH);
      }
    }
    for (int k = 0; k < B::kCount; ++k) {
      const UE_Buffer* a = full.Latest()->GetBuffer(B::kNames[size_t(k)]);
      const UE_Buffer* b = sliced.Latest()->GetBuffer(B::kNames[size_t(k)]);
      const auto* pa = static_cast<const uint8_t*>(a->DataNoWait());
      const auto* pb = static_cast<const uint8_t*>(b->DataNoWait());
      // These buffers are compared as 4-byte floats with a small tolerance, hence Size() / 4
      // elements. The others hold integers and have to agree byte for byte.
      if (B::kTypes[size_t(k)] == 2 || B::kTypes[size_t(k)] == 9 || k == B::kThreshold) {
        for (int64_t i = 0; i < a->Size() / 4; ++i)
          ASSERT_NEAR(reinterpret_cast<const float*>(pa)[i], reinterpret_cast<const float*>(pb)[i], 1e-6f)
              << B::kNames[size_t(k)] << " " << i;
      } else {
        EXPECT_EQ(std::memcmp(pa, pb, size_t(a->Size())), 0) << B::kNames[size_t(k)];
      }
    }
    if (cycle == 1) {  // first samples carry no distortion; second ones do
      const ColorHistoryThresholds t = full.Thresholds();
      EXPECT_NE(t.hi, 0.0f);
      EXPECT_NE(t.cd, 0.0f);
    }
  }
}

TEST(ColorHistoryModel, AChangedUserForgetsTheWindowAroundItsPixels) {
  HistoryRig rig([](UE_Config& c) { c.color_history_period = 10; });
  std::vector<uint8_t> labels(size_t(kHistoryW) * kHistoryH, 1);
  // The user fills 8 rows by 10 columns, 80 pixels. Its top row is uncertain, 2, the rest
  // foreground, 8, and neither is learnt.
  for (int r = 20; r < 28; ++r)
    for (int c = 30; c < 40; ++c) labels[size_t(r) * kHistoryW + c] = r == 20 ? 2 : 8;
  const cv::Mat grey(kHistoryH, kHistoryW, CV_8UC3, cv::Scalar(128, 128, 128));
  rig.Step(grey, 0, {}, 1.0f, &labels);  // learns every pixel but the user's

  userInfo still, changed, outside;
  for (userInfo* u : {&still, &changed}) {
    u->body.top = 10, u->body.bottom = 40, u->body.left = 20, u->body.right = 50;
  }
  changed.isNew = true;
  // This user carries a change flag too, but its box ends at row 9, above the first user pixel at
  // row 20. It has to clear nothing, and its box has to be clipped to the picture before pixels
  // are read.
  outside.entered = true;  // a box reaching past the picture, holding no user pixel
  outside.body.top = -30, outside.body.bottom = 9, outside.body.left = -5, outside.body.right = 1000;
  const std::vector<userInfo> unchanged{still, outside};
  rig.Step(grey, 3, unchanged, 1.0f, &labels);  // no learning on frame 3, nothing to forget
  EXPECT_EQ(std::count(Plane<uint8_t>(rig.Latest(), B::kNames[B::kValid]),
                       Plane<uint8_t>(rig.Latest(), B::kNames[B::kValid]) + kHistoryW * kHistoryH, 1),
            kHistoryW * kHistoryH - 80);

  const std::vector<userInfo> users{still, changed, outside};
  // Frame 4 is no learning frame either, so pixels forgotten here are not learnt again in the same
  // step.
  rig.Step(grey, 4, users, 1.0f, &labels);
  UE_Data* s = rig.Latest();
  const auto* valid = Plane<uint8_t>(s, B::kNames[B::kValid]);
  for (int r = 0; r < kHistoryH; ++r)
    for (int c = 0; c < kHistoryW; ++c) {
      // Seeds rows 20 .. 27, columns 30 .. 39; each clears [seed - 5, seed + 5).
      const bool forgotten = r >= 15 && r <= 31 && c >= 25 && c <= 43;
      const size_t j = size_t(r) * kHistoryW + c;
      ASSERT_EQ(valid[j], forgotten ? 0 : 1) << r << "," << c;
      // The user's own pixels are left out: they never had a mean to lose.
      if (forgotten && labels[j] == 1) {
        EXPECT_EQ(Plane<uint8_t>(s, B::kNames[B::kMean])[3 * j], 0);
        EXPECT_EQ(Plane<float>(s, B::kNames[B::kVarianceInverse])[3 * j], 0.0f);
        // Mean square and variance stay.
        EXPECT_EQ(Plane<uint16_t>(s, B::kNames[B::kMeanSquare])[3 * j], 128 * 128);
        EXPECT_EQ(Plane<uint16_t>(s, B::kNames[B::kVariance])[3 * j], 1);
      }
    }
}

TEST(ColorHistoryView, DistanceToTheLearnedMean) {
  HistoryRig rig;
  rig.Step(rig.scene, 0);
  rig.Step(rig.scene, 1);
  ColorHistoryView view;
  EXPECT_EQ(view.Distance(0, 0).valid, 0);  // unbound
  view.Bind(rig.model, rig.Latest());
  const int64_t j = int64_t(rig.Background());
  struct Case {
    uint32_t color;
    float distance;
  };
  // Below the limit the distance is the sum of squared channel differences from the mean 128: 3 *
  // 3 + 4 * 4 = 25 and 20 * 20 + 19 * 19 = 761. At an L1 of 40 it is the fixed 1000, not 800.
  for (const Case& c : {Case{128 | 128 << 8 | 128 << 16, 0.0f},
                        Case{131 | 128 << 8 | 124 << 16, 25.0f},     // L1 7
                        Case{148 | 147 << 8 | 128 << 16, 761.0f},    // L1 39
                        Case{148 | 148 << 8 | 128 << 16, 1000.0f}}) {  // L1 40: beyond the limit
    const ColorHistoryDistance d = view.Distance(j, c.color);
    EXPECT_EQ(d.valid, 1);
    EXPECT_EQ(d.distance, c.distance) << c.color;
    EXPECT_EQ(d.varianceProduct, 1.0f);
    EXPECT_EQ(d.lightingConfidence, 0.25f);
  }
  // The first index past the end and a negative one are answered as invalid instead of being read.
  EXPECT_EQ(view.Distance(kHistoryW * kHistoryH, 0).valid, 0);
  EXPECT_EQ(view.Distance(-1, 0).valid, 0);
}

TEST(ColorHistoryModel, MissingBuffersAndBadInputLeaveEveryTakenBufferReady) {
  {  // no colour image registered: the lookup error, after taking the ten history buffers
    HistoryRig rig({}, false);
    UE_Data* fresh = rig.factory->CreateData();
    // A set straight from the factory, without Reset, starts with its flags clear, so the flags
    // found set below were raised by the failing Update.
    EXPECT_FALSE(fresh->GetBuffer(B::kNames[B::kMean])->IsReady());
    const std::vector<userInfo> none;
    EXPECT_THROW(rig.model.Update(rig.labels, 0, none, fresh, rig.Latest(), 1.0f), boost::bad_ptr_container_operation);
    EXPECT_TRUE(AllReady(fresh));
    // The rig releases only its own two sets, so this extra one has to be released here.
    fresh->Release();
    EXPECT_THROW(rig.model.CreateClassifyModule(rig.factory.get()), std::invalid_argument);
  }
  {  // labels of another size: refused once the previous history is carried over
    HistoryRig rig;
    rig.Step(rig.scene, 0);
    const std::vector<uint8_t> shortLabels(10, 1);
    HistoryRig::SetColor(rig.Other(), rig.scene);
    // The flag is still set from the reset. Clearing it makes the check below show that the
    // failing call raised it, so that nobody waits on this buffer for ever.
    rig.Other()->GetBuffer(B::kNames[B::kMean])->ClearReady();
    EXPECT_THROW(rig.model.Update(shortLabels, 1, {}, rig.Other(), rig.Latest(), 1.0f), std::invalid_argument);
    EXPECT_TRUE(AllReady(rig.Other()));
    // The set that failed still ends up with a complete history, a copy of the previous one,
    // because the labels are refused only after the carry-over.
    EXPECT_EQ(std::memcmp(Plane<uint8_t>(rig.Other(), B::kNames[B::kMean]),
                          Plane<uint8_t>(rig.Latest(), B::kNames[B::kMean]), size_t(kHistoryW) * kHistoryH * 3),
              0);
  }
  {  // a model set without the history: the classification's output is still released
    HistoryRig rig;
    DataFactoryPtr bare{CreateDataFactory()};
    bare->AddBuffer(B::kNames[B::kMean], {kHistoryW, kHistoryH, 7});
    UE_Data* empty = bare->CreateData();
    HistoryRig::SetColor(rig.Other(), rig.scene);
    UE_Buffer* out = rig.Other()->GetBuffer(ColorHistoryModel::kClassifyBuffer);
    out->ClearReady();
    // The mean exists and is ready, so the run fails on looking up a history buffer this set does
    // not have.
    empty->GetBuffer(B::kNames[B::kMean])->SetReady();
    EXPECT_THROW(rig.classify->Run(rig.Other(), empty), boost::bad_ptr_container_operation);
    EXPECT_TRUE(out->IsReady());
    // Cleared again so that the null model set is tested on its own and not against the flag left
    // by the first failure.
    out->ClearReady();
    EXPECT_THROW(rig.classify->Run(rig.Other(), nullptr), std::invalid_argument);
    EXPECT_TRUE(out->IsReady());
    empty->Release();
  }
  for (const int bins : {0, 257}) {
    UE_Config cfg;
    cfg.color_history_bins = bins;
    DataFactoryPtr f{CreateDataFactory()};
    ColorHistoryModel m;
    EXPECT_THROW(m.Init(kHistoryW, kHistoryH, &cfg, f.get()), std::invalid_argument) << bins;
  }
  UE_Config cfg;
  // Refused at Init, before a frame number is ever set against the period: 0 would describe no
  // learning cycle.
  cfg.color_history_period = 0;
  DataFactoryPtr f{CreateDataFactory()};
  ColorHistoryModel m;
  EXPECT_THROW(m.Init(kHistoryW, kHistoryH, &cfg, f.get()), std::invalid_argument);
}
