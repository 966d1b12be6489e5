// The HDR head region stage and the per-user head step of the region preparation on the
// synthetic scene: ProcessHdrFrame in a mode-1 frame (one user, long-range analysis run) and
// RefineHeadRegions for one user, on one thread.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "StageSetup.h"
#include "SyntheticScene.h"
#include "depth/HeadRegionStage.h"
#include "depth/PrepareRegions2.h"
#include "head/HairDetection.h"

namespace {

// Times two head steps on one fixed, rendered person. The constructor renders the image planes,
// takes the body blob from the true labels, derives a head box from it and attaches a hair
// detector, so no detection stage has to run first. Each benchmark caps TBB at one thread, builds
// its stage from the same setup and parameters, does the one-off preparation outside the loop and
// then times a single call.
struct Scene {
  explicit Scene(int width)
      : width(width), height(width * 3 / 4), f(0.89f * static_cast<float>(width)),
        planes(depth_test::SyntheticScene(width, height, f).Render()),
        setup(depth_test::StageSetup(width, height, f)),
        params(depth_test::StageParams()) {
    user.id = depth_test::kScenePerson;
    user.body = depth_test::LabelBlob(planes.truth, planes.depth, user.id);
    // The head: the top quarter of the person's box.
    user.head.valid = true;
    // The head takes the middle third of the body's width: a body from 100 to 190 gives a head
    // from 130 to 160.
    user.head.box.left = user.body.left + (user.body.right - user.body.left) / 3;
    user.head.box.right = user.body.right - (user.body.right - user.body.left) / 3;
    user.head.box.top = user.body.top;
    user.head.box.bottom = user.body.top + height / 5;
    user.head.box.area = 100;
    // The count is the area times 1180, so dividing it by the area gives back 1180, the head's
    // depth in millimetres.
    user.head.count = 100 * 1180;
    auto detector = std::make_shared<HairDetection>(setup, 0.9f);
    detector->ReadParams(params);
    user.sharedB = detector;
  }
  // Declaration order matters: planes and setup are initialised from width, height and f, which
  // must therefore come first.
  int width, height;
  float f;
  depth_test::ScenePlanes planes;
  vmo::SetupInfo setup;
  ParamMap params;
  vmo::userInfo user;
};

void BM_ProcessHdrFrame(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 1);
  Scene s(static_cast<int>(state.range(0)));
  HeadRegionStage stage(s.setup, s.params);
  stage.StoreReference(s.planes.bgr, s.planes.truth);
  // Comparing a matrix with a number gives a mask of 255 where the label matches and 0 elsewhere.
  const cv::Mat reference = s.planes.truth == depth_test::kScenePerson;
  cv::Mat fg(s.height, s.width, CV_8UC1), dbg = fg.clone(), pfg = fg.clone(), bg = fg.clone();
  for (auto _ : state) {
    // A fresh copy per iteration keeps changes to the users from reaching the next call; the copy
    // is part of the measured time.
    std::vector<vmo::userInfo> users{s.user};
    stage.ProcessHdrFrame(s.planes.bgr, reference, vmo::FrameMode{1}, users, fg, dbg, pfg, bg, s.planes.truth);
    benchmark::DoNotOptimize(fg.data);
  }
  state.SetLabel("1 thread");
}
BENCHMARK(BM_ProcessHdrFrame)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond);


void BM_RefineHeadRegions(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 1);
  Scene s(static_cast<int>(state.range(0)));
  PrepareRegions2 stage(s.setup, s.params);
  std::vector<vmo::userInfo> users{s.user};
  // Runs once, untimed, on the same users vector that the loop passes on.
  stage.UpdateHeadSearchBoxes(s.planes.depth, users);
  const cv::Mat fgCopy = s.planes.truth == depth_test::kScenePerson, bgCopy = ~fgCopy;
  const cv::Mat dbg = cv::Mat::zeros(s.height, s.width, CV_8UC1);
  // Clones, because a plain cv::Mat copy would share pixels with the constant inputs. These three
  // carry over from one iteration to the next.
  cv::Mat fg = fgCopy.clone(), bg = bgCopy.clone(), pfg = dbg.clone();
  for (auto _ : state) {
    bool hair = true;
    stage.RefineHeadRegions(s.planes.bgr, users, s.planes.truth, fgCopy, dbg, pfg, bgCopy, fg, bg, hair,
                            s.planes.infrared);
    benchmark::DoNotOptimize(fg.data);
  }
  state.SetLabel("1 thread, one user");
}
BENCHMARK(BM_RefineHeadRegions)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond);

}  // namespace
