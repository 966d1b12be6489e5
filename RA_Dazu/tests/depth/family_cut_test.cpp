// Every registered depth family cuts the person out of the synthetic scene: the real engine made
// through the registry, frames as the family's camera delivers them, the alpha against the truth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EngineRegistry.h"
#include "FamilyScene.h"
#include "MultiDumpCam.h"
#include "engines/UserExtraction.h"
#include "frames/VmoFrame3D.h"
#include "ue/UE_Baton.h"
#include "utils/hdf5_if.h"

namespace {

struct FamilyCut {
  const char* name;
  int family;
  const char* engineClass;
  AspectRatioType aspect;
  cv::Size colour;
  int depthScale;  // the camera's depth plane: the engine's depth working size times this
  int personMm;    // inside the family's depth range
  double minIoU;
  // Frames replayed from a multi-camera recording of colour and depth alone (no UV map, no
  // pose), which the replay camera completes.
  bool multiCamera = false;
};
void PrintTo(const FamilyCut& c, std::ostream* os) { *os << c.name; }

constexpr int kCutFrames = 20;
constexpr int kCutSettled = 10;  // frames before the cut is judged

// Runs the family over the scene; the IoU of each judged frame and the mean alpha of the
// background box over them.
struct CutResult {
  std::vector<double> iou;
  double background = 0;
};

// A multi-camera recording ("SYNTHCAM", camera "CAM0") of the scene's colour and depth with the
// intrinsics of the set-up, principal points on the pixel grid of each plane; removed at scope end.
struct CutRecording {
  CutRecording(const engine_test::FamilyScene& scene, const vmo::Frame3D& layout, const vmo::SetupInfo& s)
      : path((std::filesystem::temp_directory_path() / ("family_cut_" + std::to_string(::getpid()) + ".h5")).string()) {
    std::filesystem::remove(path);
    vmo::Hdf5If file;
    EXPECT_EQ(file.Open(path, vmo::Hdf5If::MODE_WRITE, 1), 0);
    vmo::Hdf5Group& info = *file.Info();
    info.WriteData("NUM_CAMERAS", std::vector<uint32_t>{2});
    info.WriteString("CAMERA", "SYNTHCAM");
    info.WriteData("VERSION", std::vector<float>{4.0f});
    info.WriteData("COUNT", std::vector<uint32_t>{uint32_t(kCutFrames)});
    auto cam = info.Group("CAM0");
    cam->WriteData("INTRINSICS_COLOR", std::vector<float>{s.colorFx, s.colorFy, s.colorWidth / 2.0f, s.colorHeight / 2.0f});
    cam->WriteData("INTRINSICS_DEPTH",
                   std::vector<float>{s.depthFx, s.depthFy, s.depthWidth / 2.0f - 0.5f, s.depthHeight / 2.0f - 0.5f});
    vmo::frame_sizes_t sizes;
    sizes.colorSize = sizes.outputSize = scene.ColourSize();
    sizes.depthSize = layout.depthSize;
    sizes.colorProcSize = sizes.workSize = sizes.depthProcSize = layout.depthProcSize;
    vmo::Frame3D frame(sizes);
    for (int i = 0; i < kCutFrames; ++i) {
      scene.Fill(frame, i);
      EXPECT_EQ(file.OpenFrame(i), 0);
      auto raw = file.Frame()->Group("RAW");
      auto planes = raw->Group("CAM0");
      planes->WriteImage("BGR", frame.color);
      planes->WriteImage("Z", frame.depth);
    }
  }
  ~CutRecording() { std::filesystem::remove(path); }
  std::string path;
};

CutResult RunFamily(const FamilyCut& c) {
  CutResult result;
  const ParamMap params;
  vmo::EngineInstance made = engine_test::MakeRegisteredEngine(c.family, c.engineClass, c.aspect, params);
  auto* engine = dynamic_cast<UserExtraction*>(made.engine.get());
  EXPECT_NE(engine, nullptr);
  if (!engine) return result;

  const cv::Size rawDepth = engine->DepthWorkingSize() * c.depthScale;
  const vmo::SetupInfo setup = engine_test::FamilyCameraSetup(c.colour, rawDepth);
  EXPECT_EQ(engine->InitUE(setup), 0);

  std::vector<std::shared_ptr<vmo::Frame>> pool = {engine->createFrame(), engine->createFrame(), engine->createFrame()};
  auto* layout = dynamic_cast<vmo::Frame3D*>(pool[0].get());
  EXPECT_NE(layout, nullptr);
  if (!layout) return result;
  const engine_test::FamilyScene scene(c.colour, engine->ProcessingSize(), layout->depthProcSize,
                                       layout->depth.Mat().size(), c.personMm);
  std::unique_ptr<vmo::MultiDumpCam, void (*)(vmo::MultiDumpCam*)> camera(nullptr,
                                                                        [](vmo::MultiDumpCam* m) { m->Destroy(); });
  std::unique_ptr<CutRecording> recording;
  if (c.multiCamera) {
    recording = std::make_unique<CutRecording>(scene, *layout, setup);
    camera.reset(new vmo::MultiDumpCam());
    EXPECT_EQ(camera->Open(recording->path.c_str(), "CAM0"), 0);
  }
  UE_Baton baton;
  for (int i = 0; i < kCutFrames; ++i) {
    std::shared_ptr<vmo::Frame>& frame = pool[i % pool.size()];
    frame->Reset();
    if (camera) {
      EXPECT_EQ(camera->update(frame.get()), 0) << "frame " << i;
    } else {
      scene.Fill(*frame, i);
    }
    engine->run(frame, baton);
    if (i < kCutSettled) continue;
    const cv::Mat& alpha = frame->alphaOut.Mat();
    const cv::Mat truth = scene.Truth(i, alpha.size());
    result.iou.push_back(engine_test::MaskIoU(alpha, truth));
    // Left of the person, clear of the arm and the camera shadow in every frame.
    const cv::Rect box(alpha.cols * 2 / 100, alpha.rows / 10, alpha.cols / 20, alpha.rows / 2);
    EXPECT_EQ(cv::countNonZero(truth(box)), 0) << "frame " << i;
    result.background += cv::mean(alpha(box))[0] / (kCutFrames - kCutSettled);
  }
  return result;
}

class FamilyCutsThePerson : public testing::TestWithParam<FamilyCut> {};

TEST_P(FamilyCutsThePerson, AlphaMatchesTheTruth) {
  const FamilyCut& c = GetParam();
  const CutResult r = RunFamily(c);
  ASSERT_EQ(r.iou.size(), size_t(kCutFrames - kCutSettled));
  const double lowest = *std::min_element(r.iou.begin(), r.iou.end());
  RecordProperty("lowest_iou", std::to_string(lowest));
  std::string all;
  for (double v : r.iou) all += std::to_string(v).substr(0, 5) + " ";
  EXPECT_GE(lowest, c.minIoU) << "IoU per frame: " << all;
  EXPECT_LT(r.background, 10.0);
  std::printf("[ family cut ] %s lowest IoU %.3f, background box %.2f\n", c.name, lowest, r.background);
}

// Person depths: 1200 mm where the family detects users that far; the close-range families nearer
// (measured: Aquifi finds the user up to about 950 mm, Mora and IVCam below 1000 mm, Sk at 500 mm
// but not at 800 mm). PgRs and PgMs process a fixed 4:3 picture, so their camera delivers 4:3
// colour.
const FamilyCut kFamilyCuts[] = {
    {"Primesense", 0, "UserExtractionPrimesense", Landscape4x3, {640, 480}, 2, 1200, 0.9},
    {"IVCam15", 1, "UserExtractionIVCam15", Landscape16x9, {640, 360}, 1, 1200, 0.9},
    {"IVCam", 1, "UserExtractionIVCam", Landscape16x9, {640, 360}, 1, 700, 0.9},
    {"Mora", 2, "UserExtractionMora", Landscape16x9, {640, 360}, 1, 700, 0.9},
    {"Sk", 3, "UserExtractionSk", Landscape16x9, {640, 360}, 1, 500, 0.9},
    {"Ds", 4, "UserExtractionDs", Landscape16x9, {640, 360}, 1, 1200, 0.9},
    {"Mantis", 5, "UserExtractionMantis", Landscape16x9, {640, 360}, 2, 1200, 0.9},
    {"Aquifi", 6, "UserExtractionAquifi", Landscape16x9, {640, 360}, 1, 800, 0.9},
    {"PgRs", 10, "UserExtractionPgRs", Landscape4x3, {640, 480}, 1, 1200, 0.9},
    {"PgMs", 11, "UserExtractionPgMs", Landscape4x3, {640, 480}, 1, 1200, 0.9},
    {"Ds5_12", 12, "UserExtractionDs5", Landscape16x9, {640, 360}, 1, 1200, 0.9},
    {"Ds5_13", 13, "UserExtractionDs5", Landscape16x9, {640, 360}, 1, 1200, 0.9},
    {"Ds415_14", 14, "UserExtractionDs415", Landscape16x9, {640, 360}, 2, 1200, 0.9},
    {"Ds415_15", 15, "UserExtractionDs415", Landscape16x9, {640, 360}, 2, 1200, 0.9},
    {"Synthetic", 16, "UserExtractionSynthetic", Landscape16x9, {640, 360}, 1, 1200, 0.9},
    // The colour modes other than 16:9 of the families with a fixed depth working size.
    {"Ds415_4x3", 14, "UserExtractionDs415", Landscape4x3, {640, 480}, 2, 1200, 0.9},
    {"Ds415_3x4", 14, "UserExtractionDs415", Portrait3x4, {480, 640}, 2, 1200, 0.9},
    {"Ds415_9x16", 14, "UserExtractionDs415", Portrait9x16, {360, 640}, 2, 1200, 0.9},
    {"Ds5_4x3", 12, "UserExtractionDs5", Landscape4x3, {640, 480}, 1, 1200, 0.9},
    {"Ds5_3x4", 12, "UserExtractionDs5", Portrait3x4, {480, 640}, 1, 1200, 0.9},
    {"Ds5_9x16", 12, "UserExtractionDs5", Portrait9x16, {360, 640}, 1, 1200, 0.9},
    {"Synthetic_4x3", 16, "UserExtractionSynthetic", Landscape4x3, {640, 480}, 1, 1200, 0.9},
    {"Synthetic_3x4", 16, "UserExtractionSynthetic", Portrait3x4, {480, 640}, 1, 1200, 0.9},
    {"Synthetic_9x16", 16, "UserExtractionSynthetic", Portrait9x16, {360, 640}, 1, 1200, 0.9},
    {"Aquifi_4x3", 6, "UserExtractionAquifi", Landscape4x3, {640, 480}, 1, 800, 0.9},
    {"Aquifi_3x4", 6, "UserExtractionAquifi", Portrait3x4, {480, 640}, 1, 800, 0.9},
    // Farther, so that the person leaves a background strip beside them in the narrow picture.
    {"Aquifi_9x16", 6, "UserExtractionAquifi", Portrait9x16, {360, 640}, 1, 950, 0.9},
    // A multi-camera recording without UV map or pose: the replay camera maps depth to colour.
    {"Synthetic_multicamera", 16, "UserExtractionSynthetic", Landscape16x9, {640, 360}, 1, 1200, 0.9, true},
};

INSTANTIATE_TEST_SUITE_P(Families, FamilyCutsThePerson, testing::ValuesIn(kFamilyCuts),
                         [](const testing::TestParamInfo<FamilyCut>& info) { return std::string(info.param.name); });

}  // namespace
