// Unattended output ("-o FILE"): the worker writes each processed frame's alpha as
// "FRAME%04d"/"COMPUTED"/"ALPHA" from the "skip-frames" number on; a path that cannot be created
// fails the start; a stop, a destroy or a full disk leaves every group written so far readable.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "VmoExtractor.h"
#include "colour_engine_fixture.h"
#include "dump/DumpLayout.h"
#include "utils/hdf5_if.h"

using namespace testing_support;
using vmo::HetMem;
using vmo::Hdf5If;

namespace {

using UnattendedOutput = ExtractorFixture;

// What an output file holds: the first and last frame group present, and each group's alpha.
struct OutputContents {
  bool opened = false;
  bool infoEmpty = false;
  int first = -1;                   // lowest group present below kScan, -1 when none
  int last = -1;                    // highest group of the unbroken run from `first`
  std::vector<cv::Mat> alphas;      // groups first..last; empty Mat where "ALPHA" is unreadable
};

constexpr int kScan = 400;

OutputContents ReadOutput(const std::string& path) {
  OutputContents c;
  Hdf5If file;
  testing::internal::CaptureStdout();  // reports of groups looked for and missing
  if (file.Open(path, Hdf5If::MODE_READ, 9) == 0) {
    c.opened = true;
    c.infoEmpty = !file.Info()->DataExists("COUNT", 15) && !file.Info()->GroupExists("COMPUTED");
    for (int n = 0; n < kScan && c.first < 0; ++n)
      if (file.FrameExists(n)) c.first = n;
    for (int n = c.first; c.first >= 0 && file.FrameExists(n); ++n) {
      c.last = n;
      auto group = file.Frame(n);
      auto computed = group && group->GroupExists("COMPUTED") ? group->Group("COMPUTED") : nullptr;
      const HetMem alpha = computed ? computed->ReadImage("ALPHA", HetMem::FMT_8UC1) : HetMem();
      c.alphas.push_back(alpha.empty() ? cv::Mat() : alpha.Mat().clone());
    }
  }
  testing::internal::GetCapturedStdout();
  return c;
}

// Takes `n` published frames (each was written, when due, before it was published).
void TakeFrames(VmoExtractor* e, int n) {
  for (int k = 0; k < n; ++k) {
    VmoFrame* f = vmo_extractor_next_frame(e);
    ASSERT_NE(f, nullptr) << k;
    vmo_frame_destroy(f);
  }
}

// A single-camera colour recording of `frames` identical pictures, as the recording writer lays it out.
void WriteRecording(const std::string& path, const cv::Mat& picture, int frames) {
  Hdf5If file;
  ASSERT_EQ(file.Open(path, Hdf5If::MODE_WRITE, 6), 0);
  vmo::DumpInfo info;
  info.family = 7;
  info.device = "Recorded Camera";
  vmo::WriteDumpInfo(file, info);
  HetMem plane(static_cast<unsigned>(picture.cols), static_cast<unsigned>(picture.rows), HetMem::FMT_8UC3);
  picture.copyTo(plane.Mat());
  for (int f = 0; f < frames; ++f) ASSERT_TRUE(vmo::WriteDumpEntry(file, f, vmo::PlaneMap{{"BGR", plane}}));
  vmo::WriteDumpCount(file, static_cast<uint32_t>(frames));
}

using UnattendedColourReplay = ColourEngineFixture;

}  // namespace

TEST_F(UnattendedColourReplay, SkipFiveWritesThePersonsAlphaFromFrameFive) {
  const cv::Mat portrait = Portrait();
  ASSERT_EQ(portrait.size(), cv::Size(512, 512));
  const TempFile recording("unattended_recording");
  const TempFile out("unattended_alpha");
  WriteRecording(recording.path, portrait, 6);

  {
    ExtractorHandle e(vmo_extractor_create(("-d " + recording.path + " -o " + out.path + " --skip-frames 5 --fps 0").c_str()));
    ASSERT_NE(e.e, nullptr);
    EXPECT_EQ(e.e->workerCount(), 1u);
    TakeFrames(e, 8);
  }  // destroyed: the worker closed the file

  const OutputContents c = ReadOutput(out.path);
  ASSERT_TRUE(c.opened);
  EXPECT_TRUE(c.infoEmpty);
  EXPECT_EQ(c.first, 5) << "frames 0 to 4 are skipped";
  ASSERT_GE(c.last, 7);
  for (size_t i = 0; i < c.alphas.size(); ++i) {
    const cv::Mat& a = c.alphas[i];
    ASSERT_EQ(a.size(), cv::Size(512, 512)) << "FRAME" << c.first + int(i);
    for (const cv::Rect& r : kPerson) EXPECT_GT(cv::mean(a(r))[0], 200) << "group " << c.first + int(i) << " " << r;
    for (const cv::Rect& r : kBackground) EXPECT_LT(cv::mean(a(r))[0], 50) << "group " << c.first + int(i) << " " << r;
  }
  EXPECT_EQ(log.Count("", 4) + log.Count("", 5), 0);
}

TEST_F(UnattendedOutput, PausedFramesArePublishedButNeitherWrittenNorCounted) {
  const TempFile out("unattended_pause");
  const std::string options = "-c camsource -o " + out.path + " --duty 100 --fps 0";
  ExtractorHandle e(vmo_extractor_create(options.c_str()));
  ASSERT_NE(e.e, nullptr);
  vmo_extractor_set_pause(e, 1);
  // The pause outlives the restart, so the new worker starts paused on a fresh file.
  ASSERT_EQ(vmo_extractor_reset(e, options.c_str()), 0);
  const int runsBefore = probe->runs.load();
  TakeFrames(e, 5);
  EXPECT_EQ(probe->runs.load(), runsBefore);

  vmo_extractor_set_pause(e, 0);
  ASSERT_TRUE(WaitFor([&] { return probe->runs.load() >= runsBefore + 3; }));
  ASSERT_EQ(e.e->StopExtractor(), 0);
  const int processed = probe->runs.load() - runsBefore;

  // Group numbers count processed frames only: the paused ones left no gap.
  const OutputContents c = ReadOutput(out.path);
  ASSERT_TRUE(c.opened);
  EXPECT_EQ(c.first, 0);
  EXPECT_EQ(c.last, processed - 1);
  for (const cv::Mat& a : c.alphas) EXPECT_EQ(cv::countNonZero(a != 255), 0);
}

TEST_F(UnattendedOutput, StopOrDestroyMidRunLeavesEveryGroupReadableAtTheRightSize) {
  struct Row {
    const char* name;
    int family;
    bool destroy;
    cv::Size written;  // family 8: the camera's own colour size, not the output size
  };
  const Row rows[] = {{"colour-stop", 7, false, {32, 24}}, {"photo-destroy", 8, true, {64, 48}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    colour->Reset();
    {
      std::lock_guard lock(colour->mutex);
      colour->family = r.family;
    }
    probe->outputSize = {32, 24};
    const TempFile out("unattended_" + std::string(r.name));
    const int runsBefore = probe->runs.load();
    {
      ExtractorHandle e(vmo_extractor_create(("-c camsource -w 3 -o " + out.path + " --skip-frames 2 --fps 0").c_str()));
      ASSERT_NE(e.e, nullptr);
      EXPECT_EQ(e.e->workerCount(), 1u);
      ASSERT_TRUE(WaitFor([&] { return probe->runs.load() >= runsBefore + 10; }));
      if (!r.destroy) {
        EXPECT_EQ(e.e->StopExtractor(), 0);
      }
    }
    const OutputContents c = ReadOutput(out.path);
    ASSERT_TRUE(c.opened);
    EXPECT_EQ(c.first, 2);
    EXPECT_GE(c.last, 9);
    for (size_t i = 0; i < c.alphas.size(); ++i) {
      ASSERT_EQ(c.alphas[i].size(), r.written) << "group " << c.first + int(i);
      EXPECT_EQ(cv::countNonZero(c.alphas[i] != 255), 0) << "group " << c.first + int(i);
    }
  }
}

TEST_F(UnattendedOutput, UnusablePathFailsTheStartWithOneLine) {
  const TempFile recording("unattended_replayed");
  WriteRecording(recording.path, cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)), 3);
  const std::string folder = std::filesystem::temp_directory_path().string();
  struct Row {
    const char* name;
    std::string options;
  };
  const Row rows[] = {
      {"missing folder", "-c camsource -o /nonexistent-tessivo-folder/alpha.h5"},
      {"a folder", "-c camsource -o " + folder},
      // The recording being replayed is open for reading: it is never replaced by the output.
      {"the replayed recording", "-d " + recording.path + " -o " + recording.path},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log.Clear();
    testing::internal::CaptureStdout();
    ::VmoExtractor* made = vmo_extractor_create(r.options.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(made, nullptr);
    if (made) vmo_extractor_destroy(made);
    EXPECT_EQ(log.Count("Unattended output: cannot create", 4), 1);
    EXPECT_EQ(log.Count("VmoExtractor created"), 0);
  }
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_directory(folder, ec));
  Hdf5If replayed;
  ASSERT_EQ(replayed.Open(recording.path, Hdf5If::MODE_READ, 0), 0);
  EXPECT_TRUE(replayed.FrameExists(2)) << "the recording was damaged";
  replayed.Close();

  // A running extractor reset onto an unusable path stops, runs nothing and is destroyed cleanly.
  const TempFile good("unattended_good");
  ExtractorHandle e(vmo_extractor_create(("-c camsource --fps 0 -o " + good.path).c_str()));
  ASSERT_NE(e.e, nullptr);
  log.Clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(vmo_extractor_reset(e, "-c camsource -o /nonexistent-tessivo-folder/alpha.h5"), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.Count("Unattended output: cannot create", 4), 1);
  EXPECT_EQ(e.e->workerCount(), 0u);
  EXPECT_FALSE(e.e->HasEngineAndCamera());
  // A usable path starts it again.
  ASSERT_EQ(vmo_extractor_reset(e, ("-c camsource --fps 0 -o " + good.path).c_str()), 0);
  TakeFrames(e, 2);
}

TEST_F(UnattendedOutput, FullDiskIsLoggedOnceAndKeepsTheFramesWrittenBefore) {
  const TempFile out("unattended_full");
  probe->outputSize = {64, 48};
  // A file size limit stands in for a full disk: writes past it fail (EFBIG) instead of killing us.
  struct Limit {
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
    Limit() {
      getrlimit(RLIMIT_FSIZE, &saved);
      savedHandler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit small = saved;
      small.rlim_cur = 160 * 1024;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~Limit() {
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, savedHandler);
    }
  };
  int failedAt = -1;
  {
    auto limit = std::make_unique<Limit>();
    ExtractorHandle e(vmo_extractor_create(("-c camsource --fps 0 -o " + out.path).c_str()));
    ASSERT_NE(e.e, nullptr);
    ASSERT_TRUE(WaitFor([&] { return log.Count("Unattended output: cannot write frame", 4) == 1; }));
    const int runs = probe->runs.load();
    TakeFrames(e, 3);  // the extractor keeps running
    ASSERT_TRUE(WaitFor([&] { return probe->runs.load() >= runs + 5; }));
    EXPECT_EQ(log.Count("Unattended output: cannot write frame", 4), 1);
    const std::vector<std::string> lines = log.Lines("Unattended output: cannot write frame");
    ASSERT_EQ(lines.size(), 1u);
    failedAt = std::stoi(lines[0].substr(lines[0].find("frame ") + 6));
    ASSERT_TRUE(e.e->StopExtractor() == 0);
  }
  ASSERT_GT(failedAt, 0);
  const OutputContents c = ReadOutput(out.path);
  ASSERT_TRUE(c.opened);
  EXPECT_EQ(c.first, 0);
  ASSERT_GE(c.last, failedAt - 1);
  for (int n = 0; n < failedAt; ++n) {
    ASSERT_EQ(c.alphas[n].size(), cv::Size(64, 48)) << "group " << n;
    EXPECT_EQ(cv::countNonZero(c.alphas[n] != 255), 0) << "group " << n;
  }
}
