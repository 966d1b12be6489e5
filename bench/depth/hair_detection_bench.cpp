// Hair detector on one thread: long-range analysis of one user at 1280 x 720, one colour-model
// blend, the colour flood fill's worst case and the head-outline search at 640 x 480.
#include <benchmark/benchmark.h>

#include <optional>

#include <tbb/global_control.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "depth/DepthProcess.h"
#include "head/HairDetection.h"
#include "head/LongRangeAnalysis.h"
#include "StageSetup.h"
#include "SyntheticScene.h"

namespace {

constexpr int kUser = 5;

// Head and body in both label maps, a hair band above and beside the head only in the long-range
// one: the successful path, with both band dilations.
void LongRangeAnalyze(benchmark::State& state) {
  const int w = 1280, h = 720;
  const int previousThreads = cv::getNumThreads();
  cv::setNumThreads(1);
  vmo::SetupInfo setup;
  setup.colorWidth = setup.depthWidth = w;
  setup.colorHeight = setup.depthHeight = h;
  setup.colorFx = setup.colorFy = 900.f;
  LongRangeAnalysis analysis(setup, DepthProcess::CreateDepthParams());

  cv::Mat shortLabels(h, w, CV_32SC1, cv::Scalar(0));
  shortLabels(cv::Rect(540, 150, 200, 180)).setTo(kUser);
  shortLabels(cv::Rect(440, 330, 400, 390)).setTo(kUser);
  cv::Mat longLabels = shortLabels.clone();
  longLabels(cv::Rect(520, 115, 240, 35)).setTo(kUser);
  longLabels(cv::Rect(520, 150, 20, 60)).setTo(kUser);
  longLabels(cv::Rect(740, 150, 20, 60)).setTo(kUser);
  cv::Mat colour(h, w, CV_8UC3);
  cv::randu(colour, 0, 256);

  vmo::userInfo user;
  user.id = kUser;
  user.head.valid = true;
  user.head.box.top = 150;
  user.head.box.bottom = 330;
  user.head.box.left = 540;
  user.head.box.right = 740;
  LongRangeResult result(w, h);
  for (auto _ : state) {
    result.Clear();
    if (analysis.Analyze(shortLabels, longLabels, colour, user, result) != 0) state.SkipWithError("no hair found");
    benchmark::DoNotOptimize(result.hair_mask.data);
  }
  cv::setNumThreads(previousThreads);
}
BENCHMARK(LongRangeAnalyze)->Unit(benchmark::kMillisecond);

void ColourModelBlend(benchmark::State& state) {
  BgrHistogram samples;
  BgrHistogram model;
  cv::randu(samples.bins, 0.0f, 10.0f);
  cv::randu(model.bins, 0.0f, 10.0f);
  for (auto _ : state) {
    HairDetection::BlendModel(samples, 0.9f, model);
    benchmark::DoNotOptimize(model.binData);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(BgrHistogram::kBins));
}
BENCHMARK(ColourModelBlend)->Unit(benchmark::kMillisecond);

vmo::SetupInfo Setup(int w, int h, float f) {
  vmo::SetupInfo setup;
  setup.colorWidth = setup.depthWidth = w;
  setup.colorHeight = setup.depthHeight = h;
  setup.colorFx = setup.colorFy = f;
  return setup;
}

HeadBoxRecord BoxRecord(const cv::Rect& r) { return depth_test::HeadBox(r.y, r.y + r.height, r.x, r.x + r.width); }

// One thread for TBB and OpenCV while a benchmark runs.
class OneThread {
 public:
  OneThread() : tbb_(tbb::global_control::max_allowed_parallelism, 1), previous_(cv::getNumThreads()) {
    cv::setNumThreads(1);
  }
  ~OneThread() { cv::setNumThreads(previous_); }
  OneThread(const OneThread&) = delete;
  OneThread& operator=(const OneThread&) = delete;

 private:
  tbb::global_control tbb_;
  int previous_;
};

// A detector reading the common depth table.
struct BenchDetector {
  HairDetection hair;
  BenchDetector(int w, int h) : hair(Setup(w, h, 525.f), 0.9f) { hair.ReadParams(DepthProcess::CreateDepthParams()); }
};

// The fill's worst case: a 400 x 300 search box of one hair colour, every pixel taken, grown from
// the seeds around a head disc at the box's bottom. Reports box pixels per second (items) and the
// queue's peak.
void GrowHairUniformBox(benchmark::State& state) {
  const OneThread oneThread;
  const int w = 640, h = 480;
  BenchDetector detector(w, h);
  HairDetection& hair = detector.hair;
  const cv::Vec3b hairColour(30, 40, 60);
  for (int i = 0; i < 50; ++i) {
    hair.hair_model.AddSample(BgrHistogram::Pack(hairColour[0], hairColour[1], hairColour[2]));
    hair.non_hair_model.AddSample(BgrHistogram::Pack(128, 128, 128));
  }
  hair.max_region = 400.0f;  // no pixel of the box is too far from the user
  const cv::Mat colour(h, w, CV_8UC3, cv::Scalar(hairColour));
  cv::Mat user = cv::Mat::zeros(h, w, CV_8UC1);
  cv::circle(user, cv::Point(320, 390), 60, cv::Scalar(255), cv::FILLED);
  const cv::Mat blocked = cv::Mat::zeros(h, w, CV_8UC1);
  const cv::Rect boxRect(120, 90, 400, 300);
  const HeadBoxRecord box = BoxRecord(boxRect);
  const cv::Point centre(320, 390);
  cv::Mat distance(h, w, CV_8UC1, cv::Scalar(0));
  hair.PrepareFillTables(w, h);
  // One full fill leaves the user distances; its seeds are the pixels it set to 1.
  if (!hair.FillHair(colour, user, blocked, nullptr, box, nullptr, centre, distance, cv::Mat())) {
    state.SkipWithError("no head outline");
    return;
  }
  std::vector<int32_t> seeds;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (distance.at<uint8_t>(y, x) == 1) seeds.push_back(y * w + x);

  HairDetection::FillPass pass;
  pass.maxColourDifference = hair.flood_max_color_difference;
  pass.maxRegion = hair.max_region;
  pass.capacity = static_cast<int32_t>(hair.fill_queue.size());
  pass.k = (1.0f - hair.hair_threshold_ratio) / hair.hair_threshold_ratio;
  pass.colour = &colour;
  pass.userMask = &user;
  pass.blockedMask = &blocked;
  pass.hairDistance = &distance;
  const size_t noiseSteps = static_cast<size_t>(hair.noise_blob_fill_max_distance + 2);
  const size_t noiseColours = static_cast<size_t>(hair.noise_blob_flood_max_color_difference + 1);
  int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    distance.setTo(0);
    hair.PrepareFillCodes(w, h, box);
    pass.head = pass.count = pass.peak = 0;
    for (int32_t p : seeds) {
      hair.fill_queue[static_cast<size_t>(pass.count++)] = p;
      distance.data[p] = 1;
      hair.fill_flags.data[p] |= 0x30;
    }
    state.ResumeTiming();
    hair.GrowHair(pass, hair.fill_steps.data() + noiseSteps, hair.fill_distance_cost.data() + noiseSteps,
                  hair.fill_colour_cost.data() + noiseColours, cv::Mat());
    benchmark::DoNotOptimize(distance.data);
    peak = pass.peak;
  }
  if (cv::countNonZero(distance(boxRect)) != boxRect.area()) state.SkipWithError("box not filled");
  state.SetItemsProcessed(state.iterations() * int64_t(boxRect.area()));
  state.counters["peak_queue"] = static_cast<double>(peak);
}
BENCHMARK(GrowHairUniformBox)->Unit(benchmark::kMillisecond);

// The head outline of the synthetic person at 640 x 480: head region copy, labelling, dominant
// component and its contour.
void FindHeadOutline640(benchmark::State& state) {
  const OneThread oneThread;
  const int w = 640, h = 480;
  BenchDetector detector(w, h);
  HairDetection& hair = detector.hair;
  const depth_test::ScenePlanes planes = depth_test::SyntheticScene(w, h, 525.f).Render();
  const cv::Mat user = planes.truth == depth_test::kScenePerson;
  const cv::Rect head = cv::boundingRect((planes.parts == depth_test::kPartHair) | (planes.parts == depth_test::kPartFace));
  const HeadBoxRecord box = BoxRecord(cv::Rect(head.x - 20, std::max(head.y - 20, 0), head.width + 40, head.height + 20));
  const cv::Point centre(head.x + head.width / 2, head.y + head.height / 2);
  for (auto _ : state) {
    std::vector<cv::Point> outline = hair.FindHeadOutline(box, nullptr, centre, user, nullptr);
    if (outline.empty()) state.SkipWithError("no outline");
    benchmark::DoNotOptimize(outline.data());
  }
}
BENCHMARK(FindHeadOutline640)->Unit(benchmark::kMillisecond);

// One user of the synthetic scene at 640 x 480 whose depth misses the hair cap, as the region
// preparation hands it to Detect.
struct DetectScene {
  cv::Mat colour, userMask, blocked, foreground, background, fg, bg;
  vmo::userInfo user;
  DetectScene() {
    const depth_test::ScenePlanes p = depth_test::SyntheticScene(640, 480, 525.f).Render();
    colour = p.bgr;
    userMask = (p.truth == depth_test::kScenePerson) & (p.parts != depth_test::kPartHair);
    blocked = cv::Mat::zeros(p.bgr.size(), CV_8UC1);
    foreground = userMask.clone();
    background = ~userMask;
    const cv::Rect face = cv::boundingRect(p.parts == depth_test::kPartFace);
    const cv::Rect head = cv::boundingRect((p.parts == depth_test::kPartHair) | (p.parts == depth_test::kPartFace));
    user.head.valid = true;
    user.head.box = BoxRecord(face).box;
    user.head.count = 1180 * user.head.box.area;
    user.head.innerBox = BoxRecord(cv::Rect(head.x - 15, std::max(head.y - 15, 0), head.width + 30,
                                            face.y + face.height - std::max(head.y - 15, 0)))
                             .box;
    user.head.innerCount = 1180 * user.head.innerBox.area;
  }
  void Detect(HairDetection& hair) {
    foreground.copyTo(fg);
    background.copyTo(bg);
    hair.Detect(colour, userMask, blocked, nullptr, user, fg, bg, nullptr, nullptr);
  }
};

// Detect during the start-up (a whole scan cycle per call) and in steady state (a tenth of the
// outline per call, the preparation every tenth call).
void DetectStartUp(benchmark::State& state) {
  const OneThread oneThread;
  DetectScene scene;
  BenchDetector detector(640, 480);
  HairDetection& hair = detector.hair;
  for (auto _ : state) {
    state.PauseTiming();
    hair.frame_count = 5;
    state.ResumeTiming();
    scene.Detect(hair);
  }
  if (!hair.hair_detected) state.SkipWithError("no hair");
}
BENCHMARK(DetectStartUp)->Unit(benchmark::kMillisecond);

void DetectSteady(benchmark::State& state) {
  const OneThread oneThread;
  DetectScene scene;
  BenchDetector detector(640, 480);
  HairDetection& hair = detector.hair;
  for (int i = 0; i < 40; ++i) scene.Detect(hair);
  for (auto _ : state) scene.Detect(hair);
  if (!hair.hair_detected || hair.hair_model.total <= 0.0f) state.SkipWithError("no hair");
}
BENCHMARK(DetectSteady)->Unit(benchmark::kMillisecond);

// A detector past its start-up on the scene, with the head centre it uses.
struct SteadyDetector {
  DetectScene scene;
  BenchDetector detector{640, 480};
  cv::Point centre;
  SteadyDetector() {
    for (int i = 0; i < 40; ++i) scene.Detect(detector.hair);
    const UserBox& head = scene.user.head.box;
    centre = cv::Point((head.left + head.right) / 2, (head.top + head.bottom) / 2);
  }
};

// The two halves of a steady-state call apart: the ray scan of a whole start-up cycle and of one
// tenth of the outline, and the flood fill with learned models.
void ScanRaysWholeOutline(benchmark::State& state) {
  const OneThread oneThread;
  SteadyDetector steady;
  DetectScene& scene = steady.scene;
  HairDetection& hair = steady.detector.hair;
  const cv::Point centre = steady.centre;
  hair.PrepareRayScan(scene.colour, scene.userMask, nullptr, hair.search_box, nullptr, centre);
  const bool tenth = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    hair.ray_cursor = 0;
    for (int i = 0; i < 2; ++i) {
      hair.hair_runs[i].clear();
      hair.ray_positions[i].clear();
      hair.ray_labels[i].clear();
    }
    state.ResumeTiming();
    hair.ScanRays(scene.userMask, hair.ray_label_image, tenth ? std::optional<int>(0) : std::nullopt);
  }
  state.counters["outline_points"] = static_cast<double>(hair.head_shape.outline.size());
}
BENCHMARK(ScanRaysWholeOutline)->Arg(0)->Arg(1)->ArgName("tenth")->Unit(benchmark::kMillisecond);

void FillHairLearned(benchmark::State& state) {
  const OneThread oneThread;
  SteadyDetector steady;
  DetectScene& scene = steady.scene;
  HairDetection& hair = steady.detector.hair;
  const cv::Point centre = steady.centre;
  const HeadBoxRecord tracked{scene.user.head.box, scene.user.head.count};
  for (auto _ : state) {
    state.PauseTiming();
    hair.hair_distance.setTo(0);
    state.ResumeTiming();
    if (!hair.FillHair(scene.colour, scene.userMask, scene.blocked, nullptr, hair.search_box, &tracked, centre,
                       hair.hair_distance, cv::Mat()))
      state.SkipWithError("no outline");
  }
  state.counters["hair_pixels"] = cv::countNonZero(hair.hair_distance);
}
BENCHMARK(FillHairLearned)->Unit(benchmark::kMillisecond);

}  // namespace
