// A colour camera recorded with vmo_extractor_dump and replayed with "-d", both through the colour
// engine: the recording holds the camera's pictures untouched, and the replayed frames' segmented
// output keeps the person and clears the background.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "VmoExtractor.h"
#include "dump/DumpRecorder.h"
#include "colour_engine_fixture.h"
#include "utils/hdf5_if.h"

using namespace testing_support;
using vmo::HetMem;
using vmo::Hdf5If;

using ColourReplay = ColourEngineFixture;

TEST_F(ColourReplay, RecordedPortraitReplaysWithThePersonCutOut) {
  const cv::Mat picture = Portrait();
  ASSERT_EQ(picture.size(), cv::Size(512, 512));
  ASSERT_TRUE(picture.isContinuous());
  const TempFile file("colour_replay");
  const std::string& path = file.path;

  // Record three pictures of a live colour camera while the colour engine runs on them (its output
  // plane shares the camera picture, and the recording indicator is drawn into it).
  {
    std::lock_guard lock(colour->mutex);
    colour->colorWidth = colour->colorHeight = 512;
    colour->picture.assign(picture.data, picture.data + picture.total() * picture.elemSize());
  }
  {
    ExtractorHandle live(vmo_extractor_create("-c camsource --fps 0"));
    ASSERT_NE(live.e, nullptr);
    vmo_extractor_dump(live, path.c_str(), 3);
    ASSERT_TRUE(WaitFor([&] { return log.Count("Dump write complete -- you can quit now.") == 1; },
                        std::chrono::milliseconds(60000)));
    ASSERT_TRUE(WaitFor([&] { return !live.e->recorder().inProgress(); }));
  }
  {
    Hdf5If file;
    ASSERT_EQ(file.Open(path, Hdf5If::MODE_READ, 9), 0);
    std::string camera;
    std::vector<uint32_t> count;
    ASSERT_EQ(file.Info()->ReadString("CAMERA", camera), 0);
    ASSERT_EQ(file.Info()->ReadData("COUNT", count), 0);
    EXPECT_EQ(camera, "CAMSOURCE");
    ASSERT_EQ(count, std::vector<uint32_t>{3});
    for (int i = 0; i < 3; ++i) {
      auto group = file.Frame(i);
      ASSERT_TRUE(group && group->GroupExists("RAW")) << i;
      const HetMem bgr = group->Group("RAW")->ReadImage("BGR", HetMem::FMT_8UC3);
      ASSERT_EQ(bgr.Mat().size(), picture.size()) << i;
      EXPECT_EQ(cv::norm(bgr.Mat(), picture, cv::NORM_INF), 0) << "recorded picture " << i << " altered";
    }
  }

  // Replay: the camera device opens the file as the colour camera it was, so the colour engine runs.
  ExtractorHandle replay(vmo_extractor_create(("-d " + path + " --fps 0").c_str()));
  ASSERT_NE(replay.e, nullptr);
  EXPECT_TRUE(replay.e->replaying());
  std::vector<uint8_t> out(512 * 512 * 4);
  for (int k = 0; k < 4; ++k) {
    VmoFrame* f = vmo_extractor_next_frame(replay);
    ASSERT_NE(f, nullptr) << k;
    ASSERT_EQ(vmo_frame_get_enhanced_segmented(f, VmoImage{out.data(), 512, 512, 4}), 0);
    vmo_frame_destroy(f);
    const cv::Mat bgra(512, 512, CV_8UC4, out.data());
    cv::Mat planes[4];
    cv::split(bgra, planes);
    cv::Mat bgr;
    cv::merge(planes, 3, bgr);
    EXPECT_EQ(cv::norm(bgr, picture, cv::NORM_INF), 0) << "frame " << k << ": the person's colours changed";
    for (const cv::Rect& r : kPerson) EXPECT_GT(cv::mean(planes[3](r))[0], 200) << "frame " << k << " person " << r;
    for (const cv::Rect& r : kBackground)
      EXPECT_LT(cv::mean(planes[3](r))[0], 50) << "frame " << k << " background " << r;
  }
  EXPECT_EQ(replay.e->StopExtractor(), 0);  // every frame given back
  // Nothing went wrong on the way: no error lines (engine set-up, workers, recording).
  EXPECT_EQ(log.Count("", 4) + log.Count("", 5), 0);
}
