// Every registered depth family cuts the person out of the synthetic scene: the real engine made
// through the registry, frames as the family's camera delivers them, the alpha against the truth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FamilyCameras.h"
#include "FamilyScene.h"
#include "depth/DepthFamilyParams.h"
#include "cameras/MultiDumpCam.h"
#include "engines/EngineRegistry.h"
#include "engines/UserExtraction.h"
#include "frames/VmoFrame3D.h"
#include "ue/UE_Baton.h"
#include "utils/hdf5_if.h"

namespace {

struct FamilyCut : engine_test::FamilyCamera {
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
  // The best IoU an alpha of 255 everywhere, or of 0 everywhere, would score on a judged frame:
  // a cut that passes must beat both.
  double allPerson = 0, allBackground = 0;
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

CutResult RunFamily(const FamilyCut& c, const engine_test::FamilyRoom& room = {}) {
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
                                       layout->depth.Mat().size(), c.personMm, room);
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
    result.allPerson = std::max(result.allPerson, engine_test::MaskIoU(cv::Mat(alpha.size(), CV_8UC1, cv::Scalar(255)), truth));
    result.allBackground = std::max(result.allBackground, engine_test::MaskIoU(cv::Mat::zeros(alpha.size(), CV_8UC1), truth));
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
  std::printf("[ family cut ] %s lowest IoU %.3f, background box %.2f\n", c.name.c_str(), lowest, r.background);
}

// The family cameras (which the family benchmark runs too), then the second family numbers of the
// Ds5 and Ds415 engines and the families' other cameras.
std::vector<FamilyCut> FamilyCuts() {
  std::vector<FamilyCut> cuts;
  for (const engine_test::FamilyCamera& c : engine_test::FamilyCameras()) {
    cuts.push_back({c, 0.9});
  }
  const FamilyCut more[] = {
    {"Ds5_13", 13, "UserExtractionDs5", Landscape16x9, {640, 360}, 1, 1200, 0.9},
    {"Ds415_15", 15, "UserExtractionDs415", Landscape16x9, {640, 360}, 2, 1200, 0.9},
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
    // 9:16 colour of the families whose processing colour is then a view into a wider depth
    // canvas, its rows apart.
    {"Ds_9x16", 4, "UserExtractionDs", Portrait9x16, {360, 640}, 1, 1200, 0.9},
    {"IVCam_9x16", 1, "UserExtractionIVCam", Portrait9x16, {360, 640}, 1, 700, 0.9},
    {"IVCam15_9x16", 1, "UserExtractionIVCam15", Portrait9x16, {360, 640}, 1, 1200, 0.9},
    {"Mora_9x16", 2, "UserExtractionMora", Portrait9x16, {360, 640}, 1, 700, 0.9},
    // A multi-camera recording without UV map or pose: the replay camera maps depth to colour.
    {"Synthetic_multicamera", 16, "UserExtractionSynthetic", Landscape16x9, {640, 360}, 1, 1200, 0.9, true},
  };
  cuts.insert(cuts.end(), std::begin(more), std::end(more));
  return cuts;
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyCutsThePerson, testing::ValuesIn(FamilyCuts()),
                         [](const testing::TestParamInfo<FamilyCut>& info) { return info.param.name; });

// The same person of ordinary build before the same wall for every family, standing at the near
// end, the middle and the far end of the range in which the family's own parameters look for a
// user: from its nearest valid depth (no nearer than a seat at a desk, 500 mm) to the first
// depth that its background cut, its user check or its user tracking leave out.
struct FamilyRange {
  const char* name;
  int family;
  const char* engineClass;
  DepthFamily params;
  int depthScale;
  bool landscape16x9;
  bool portrait;
  // Where the family is known to lose a user short of its table's range: the farthest body depth
  // checked (0: the range's far end).
  int reachMm = 0;
};

const FamilyRange kFamilyRanges[] = {
    {"Primesense", 0, "UserExtractionPrimesense", DepthFamily::Primesense, 2, false, true},
    {"IVCam15", 1, "UserExtractionIVCam15", DepthFamily::IVCam15, 1, true, true},
    {"IVCam", 1, "UserExtractionIVCam", DepthFamily::Typical, 1, true, true},
    {"Mora", 2, "UserExtractionMora", DepthFamily::Mora, 1, true, true},
    {"Sk", 3, "UserExtractionSk", DepthFamily::Sk, 1, true, true},
    {"Ds", 4, "UserExtractionDs", DepthFamily::Ds, 1, true, true},
    // Mantis, PgRs and PgMs lose the user beyond about 1800 mm, though their tables reach 2500 mm;
    // their working sizes are landscape for every aspect, so they take no portrait picture.
    {"Mantis", 5, "UserExtractionMantis", DepthFamily::Mantis, 2, true, false, 1700},
    {"Aquifi", 6, "UserExtractionAquifi", DepthFamily::Aquifi, 1, true, true},
    {"PgRs", 10, "UserExtractionPgRs", DepthFamily::PgRs, 1, false, false, 1700},
    {"PgMs", 11, "UserExtractionPgMs", DepthFamily::PgMs, 1, false, false, 1700},
    {"Ds5", 12, "UserExtractionDs5", DepthFamily::Ds5, 1, true, true},
    {"Ds415", 14, "UserExtractionDs415", DepthFamily::Ds415, 2, true, true},
    {"Synthetic", 16, "UserExtractionSynthetic", DepthFamily::Synthetic, 1, true, true},
};

constexpr int kNearestSeatMm = 500;
constexpr int kHeadForwardMm = 20;  // the head stands this much nearer than the body

// (nearest, farthest) of the family's user range, from its parameter table over the defaults.
std::pair<int, int> UserRange(DepthFamily family) {
  const ParamMap params = CreateFamilyParams(family);
  const auto value = [&](const char* key) { return std::stoi(params.at(key)); };
  const int nearest = value("min_depth");
  const int farthest = std::min({value("far_depth"), value("check_user_thres"), value("user_thres")});
  return {nearest, farthest};
}

// The body depth nearest the camera at which the torso takes at most two thirds of the picture's
// width, so that the wall shows beside the person.
int NearestInView(cv::Size colour, float torsoMm) {
  const float fx = 500.0f * float(std::max(colour.width, colour.height)) / 640.0f;
  return int(std::ceil(torsoMm * fx / (2.0f / 3.0f * float(colour.width))));
}

std::vector<FamilyCut> OrdinaryPersonCuts() {
  struct Aspect {
    const char* name;
    AspectRatioType type;
    cv::Size colour;
  };
  const Aspect aspects[] = {{"16x9", Landscape16x9, {640, 360}},
                            {"4x3", Landscape4x3, {640, 480}},
                            {"3x4", Portrait3x4, {480, 640}},
                            {"9x16", Portrait9x16, {360, 640}}};
  std::vector<FamilyCut> cuts;
  for (const FamilyRange& f : kFamilyRanges) {
    const auto [nearest, farthest] = UserRange(f.params);
    for (const Aspect& a : aspects) {
      if (a.type == Landscape16x9 && !f.landscape16x9) continue;
      if ((a.type == Portrait3x4 || a.type == Portrait9x16) && !f.portrait) continue;
      // Both ends stand 5 % inside the range (the head counted at the near end), as a person
      // there sways; and no nearer than a seat or than the picture shows the person whole.
      const int nearEnd = std::max({nearest + nearest / 20 + kHeadForwardMm, kNearestSeatMm,
                                    NearestInView(a.colour, engine_test::OrdinaryRoom().body.torsoWidth)});
      const int farEnd = f.reachMm ? std::min(f.reachMm, farthest - farthest / 20) : farthest - farthest / 20;
      std::vector<std::pair<const char*, int>> distances = {
          {"near", nearEnd}, {"middle", (nearEnd + farEnd) / 2}, {"far", farEnd}};
      // A narrow picture of a short-range family shows the torso whole only at the range's far end.
      if (nearEnd >= farEnd) distances = {{"far", farEnd}};
      for (const auto& [where, mm] : distances) {
        cuts.push_back({std::string(f.name) + "_" + a.name + "_" + where + "_" + std::to_string(mm), f.family,
                        f.engineClass, a.type, a.colour, f.depthScale, mm, 0.9});
      }
    }
  }
  return cuts;
}

class FamilyFindsAnOrdinaryPerson : public testing::TestWithParam<FamilyCut> {};

TEST_P(FamilyFindsAnOrdinaryPerson, AlphaMatchesTheTruth) {
  const FamilyCut& c = GetParam();
  const engine_test::FamilyRoom room = engine_test::OrdinaryRoom();
  const CutResult r = RunFamily(c, room);
  ASSERT_EQ(r.iou.size(), size_t(kCutFrames - kCutSettled));
  const double lowest = *std::min_element(r.iou.begin(), r.iou.end());
  RecordProperty("lowest_iou", std::to_string(lowest));
  std::string all;
  for (double v : r.iou) all += std::to_string(v).substr(0, 5) + " ";
  EXPECT_GE(lowest, c.minIoU) << "IoU per frame: " << all;
  EXPECT_LT(r.background, 10.0);
  EXPECT_LT(r.allPerson, c.minIoU);
  EXPECT_LT(r.allBackground, c.minIoU);
  std::printf("[ ordinary person ] %s lowest IoU %.3f (alpha 255: %.3f, alpha 0: %.3f), background box %.2f\n",
              c.name.c_str(), lowest, r.allPerson, r.allBackground, r.background);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyFindsAnOrdinaryPerson, testing::ValuesIn(OrdinaryPersonCuts()),
                         [](const testing::TestParamInfo<FamilyCut>& info) { return info.param.name; });

}  // namespace
