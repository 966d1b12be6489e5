// A depth camera's recording, written with the library's own dump writer, replayed with "-d"
// through the real depth engine of its family: the frames the C interface hands out keep the
// person and clear the background.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "FamilyScene.h"
#include "VmoExtractor.h"
#include "colour_engine_fixture.h"
#include "dump/DumpLayout.h"
#include "engines/RegisterDepthEngines.h"
#include "frames/VmoFrame3D.h"
#include "utils/hdf5_if.h"
#include "utils/het_mem.h"

using namespace testing_support;

namespace {

// The library's depth engines in place of the test engine; the fixture puts back what it replaced.
class DepthReplay : public ExtractorFixture {
protected:
  void SetUp() override {
    ExtractorFixture::SetUp();
    RegisterDepthEngines();
  }
};

constexpr int kDepthReplayFrames = 20;
const cv::Size kDepthReplayColour(640, 360);

// A 640x360 camera of the DS415 family: colour, depth of the same size, infrared and UV map, the
// person moving right across the recording.
void WriteDs415Recording(const std::string& path) {
  const float fx = 500.0f;
  const engine_test::FamilyScene scene(kDepthReplayColour, {320, 180}, {320, 180}, kDepthReplayColour, 1200);
  vmo::frame_sizes_t sizes;
  sizes.colorSize = sizes.outputSize = sizes.depthSize = kDepthReplayColour;
  sizes.colorProcSize = sizes.workSize = sizes.depthProcSize = {320, 180};
  vmo::Frame3D frame(sizes);

  vmo::Hdf5If file;
  ASSERT_EQ(file.Open(path, vmo::Hdf5If::MODE_WRITE, 6), 0);
  vmo::DumpInfo info;
  info.family = 14;
  info.colorFocal[0] = info.colorFocal[1] = fx;
  info.depthFocal[0] = info.depthFocal[1] = fx;
  info.device = "Recorded Depth Camera";
  vmo::WriteDumpInfo(file, info);
  for (int i = 0; i < kDepthReplayFrames; ++i) {
    scene.Fill(frame, i);
    const vmo::PlaneMap planes{{"BGR", frame.color}, {"Z", frame.depth}, {"B", frame.infrared}, {"UV", frame.uv}};
    ASSERT_TRUE(vmo::WriteDumpEntry(file, static_cast<unsigned>(i), planes)) << i;
  }
  vmo::WriteDumpCount(file, kDepthReplayFrames);
}

TEST_F(DepthReplay, Ds415RecordingReplaysWithThePersonCutOut) {
  const TempFile file("depth_replay");
  WriteDs415Recording(file.path);
  ASSERT_FALSE(HasFatalFailure());

  ExtractorHandle replay(vmo_extractor_create(("-d " + file.path + " --fps 0").c_str()));
  ASSERT_NE(replay.e, nullptr);
  EXPECT_TRUE(replay.e->replaying());
  // On the torso in every recorded frame; left of the person and above the head in every one.
  const cv::Rect person(315, 180, 70, 160);
  const cv::Rect background[] = {{13, 36, 64, 180}, {560, 0, 70, 20}};
  const int w = kDepthReplayColour.width, h = kDepthReplayColour.height;
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (int k = 0; k < 30; ++k) {
    VmoFrame* f = vmo_extractor_next_frame(replay);
    ASSERT_NE(f, nullptr) << k;
    ASSERT_EQ(vmo_frame_get_segmented(f, VmoImage{out.data(), w, h, 4}), 0) << k;
    vmo_frame_destroy(f);
    if (k < 10) continue;  // the user is tracked by then
    const cv::Mat bgra(h, w, CV_8UC4, out.data());
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    EXPECT_GT(cv::mean(alpha(person))[0], 245) << "frame " << k << " person";
    for (const cv::Rect& r : background) EXPECT_LT(cv::mean(alpha(r))[0], 10) << "frame " << k << " background " << r;
  }
  EXPECT_EQ(replay.e->StopExtractor(), 0);
  EXPECT_EQ(log.Count("", 4) + log.Count("", 5), 0);
}

// A camera of the synthetic family in the multi-camera layout: colour, depth, infrared and UV map
// of one camera, an ordinary person before a textured wall at 2200 mm, in 16:9 and in 4:3, near and
// far; and a person of head and wide torso only, whose head sits on square shoulders. Every frame
// handed out keeps the person's inner part and clears what the person never covers.
struct MultiCameraCut {
  cv::Size colour;
  cv::Size depth;
  int personMm;
  int wideTorsoMm = 0;  // 0: the ordinary person; else a torso this wide running off the bottom, no legs
};

void WriteSynthcamRecording(const std::string& path, const engine_test::FamilyScene& scene, cv::Size depth) {
  const vmo::SetupInfo s = engine_test::FamilyCameraSetup(scene.ColourSize(), depth);
  vmo::frame_sizes_t sizes;
  sizes.colorSize = sizes.outputSize = scene.ColourSize();
  sizes.depthSize = sizes.colorProcSize = sizes.workSize = sizes.depthProcSize = depth;
  vmo::Frame3D frame(sizes);
  vmo::Hdf5If file;
  ASSERT_EQ(file.Open(path, vmo::Hdf5If::MODE_WRITE, 1), 0);
  vmo::Hdf5Group& info = *file.Info();
  info.WriteData("NUM_CAMERAS", std::vector<uint32_t>{1});
  info.WriteString("CAMERA", "SYNTHCAM");
  info.WriteData("VERSION", std::vector<float>{4.0f});
  info.WriteData("COUNT", std::vector<uint32_t>{uint32_t(kDepthReplayFrames)});
  auto cam = info.Group("CAM0");
  cam->WriteData("INTRINSICS_COLOR", std::vector<float>{s.colorFx, s.colorFy, s.colorCx, s.colorCy});
  cam->WriteData("INTRINSICS_DEPTH", std::vector<float>{s.depthFx, s.depthFy, s.depthCx - 0.5f, s.depthCy - 0.5f});
  for (int i = 0; i < kDepthReplayFrames; ++i) {
    scene.Fill(frame, i);
    ASSERT_EQ(file.OpenFrame(unsigned(i)), 0);
    auto planes = file.Frame()->Group("RAW")->Group("CAM0");
    ASSERT_EQ(planes->WriteImage("BGR", frame.color), 0);
    ASSERT_EQ(planes->WriteImage("Z", frame.depth), 0);
    ASSERT_EQ(planes->WriteImage("B", frame.infrared), 0);
    ASSERT_EQ(planes->WriteImage("UV", frame.uv), 0);
  }
}

TEST_F(DepthReplay, MultiCameraRecordingCutsThePersonInEveryAspect) {
  const MultiCameraCut cuts[] = {
      {{640, 360}, {320, 180}, 800}, {{640, 360}, {320, 180}, 1500},
      {{640, 480}, {320, 240}, 800}, {{640, 480}, {320, 240}, 1500},
      {{640, 360}, {320, 180}, 1500, 600}, {{640, 480}, {320, 240}, 800, 700},
      {{640, 480}, {320, 240}, 1200, 600}, {{640, 480}, {320, 240}, 1500, 600},
  };
  for (const MultiCameraCut& c : cuts) {
    SCOPED_TRACE(std::to_string(c.colour.width) + "x" + std::to_string(c.colour.height) + " at " +
                 std::to_string(c.personMm) + " mm" +
                 (c.wideTorsoMm ? ", torso " + std::to_string(c.wideTorsoMm) + " mm" : std::string()));
    engine_test::FamilyRoom room = engine_test::OrdinaryRoom();
    room.wallMm = 2200;
    if (c.wideTorsoMm) {
      room.body.torsoWidth = float(c.wideTorsoMm);
      room.body.torsoHeight = room.body.standingHeight = 0;
    }
    const engine_test::FamilyScene scene(c.colour, c.depth, c.depth, c.depth, c.personMm, room);
    const TempFile file("depth_replay_multi");
    WriteSynthcamRecording(file.path, scene, c.depth);
    ASSERT_FALSE(HasFatalFailure());
    // What the person covers in every recorded frame (eroded) and what they never come near.
    cv::Mat always = scene.Truth(0, c.colour), ever = scene.Truth(0, c.colour);
    for (int i = 1; i < kDepthReplayFrames; ++i) {
      const cv::Mat t = scene.Truth(i, c.colour);
      always &= t;
      ever |= t;
    }
    const cv::Mat box = cv::getStructuringElement(cv::MORPH_RECT, {15, 15});
    cv::erode(always, always, box);
    cv::dilate(ever, ever, box);
    const cv::Mat never = ever == 0;
    ASSERT_GT(cv::countNonZero(always), 1000);
    ASSERT_GT(cv::countNonZero(never), 1000);

    ExtractorHandle replay(vmo_extractor_create(("-d " + file.path + " --fps 0").c_str()));
    ASSERT_NE(replay.e, nullptr);
    const int w = c.colour.width, h = c.colour.height;
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int k = 0; k < 2 * kDepthReplayFrames; ++k) {
      VmoFrame* f = vmo_extractor_next_frame(replay);
      ASSERT_NE(f, nullptr) << k;
      ASSERT_EQ(vmo_frame_get_segmented(f, VmoImage{out.data(), w, h, 4}), 0) << k;
      vmo_frame_destroy(f);
      if (k < kDepthReplayFrames / 2) continue;  // the user is tracked by then
      cv::Mat alpha;
      cv::extractChannel(cv::Mat(h, w, CV_8UC4, out.data()), alpha, 3);
      EXPECT_GT(cv::mean(alpha, always)[0], 245) << "frame " << k << " person";
      EXPECT_LT(cv::mean(alpha, never)[0], 10) << "frame " << k << " wall";
    }
    EXPECT_EQ(replay.e->StopExtractor(), 0);
  }
  EXPECT_EQ(log.Count("", 4) + log.Count("", 5), 0);
}

}  // namespace
