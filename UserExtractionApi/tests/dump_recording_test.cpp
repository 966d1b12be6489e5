// Dump recording from a running extractor and its replay through "-d": the information datasets,
// the frame groups, a stop in the middle, a second request, zero frames and a request with nothing
// published; the recorded pictures free of the recording indicator; the replayed frames follow the
// forward-backward loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "VmoExtractor.h"
#include "dump/DumpRecorder.h"
#include "extractor_fixture.h"
#include "utils/hdf5_if.h"

using namespace testing_support;
using vmo::HetMem;
using vmo::Hdf5If;

namespace {

using DumpRecordingConcurrent = ExtractorFixture;
using DumpRecording = ExtractorFixture;

std::string DumpPath(const char* tag) {
  return (std::filesystem::temp_directory_path() / ("dump_rec_" + std::to_string(::getpid()) + "_" + tag + ".h5"))
      .string();
}

struct FileGuard {
  std::string path;
  explicit FileGuard(std::string p) : path(std::move(p)) { std::filesystem::remove(path); }
  ~FileGuard() { std::filesystem::remove(path); }
};

// What a written dump holds: "COUNT", the frame groups present and their colour bytes.
struct DumpContents {
  bool opened = false;
  std::string camera, device, apiVersion;
  std::vector<float> version;
  std::vector<uint32_t> count;
  bool snapshot = false;
  int groups = 0;                 // FRAME0000.. present
  std::vector<int> colour;        // first colour byte of each group with a "BGR"
  std::vector<bool> uniform;      // whether that "BGR" holds one value throughout
  std::vector<std::vector<std::string>> planes;
};

DumpContents Read(const std::string& path) {
  DumpContents c;
  Hdf5If file;
  if (file.Open(path, Hdf5If::MODE_READ, 9) != 0) return c;
  c.opened = true;
  testing::internal::CaptureStdout();  // reports of datasets looked for and missing
  auto* info = file.Info();
  info->ReadString("CAMERA", c.camera);
  info->ReadString("DEVICE", c.device);
  info->ReadString("VELMORA_API_VERSION", c.apiVersion);
  info->ReadData("VERSION", c.version);
  info->ReadData("COUNT", c.count);
  c.snapshot = info->DataExists("SNAPSHOT_COLOR", HetMem::FMT_8UC3) && info->DataExists("SNAPSHOT_ALPHA", 0);
  while (file.FrameExists(c.groups)) {
    auto group = file.Frame(c.groups);
    ++c.groups;
    auto raw = group && group->GroupExists("RAW") ? group->Group("RAW") : nullptr;
    std::vector<std::string> names;
    if (!raw) {
      c.planes.push_back(names);
      continue;
    }
    for (const char* name : {"BGR", "MODE", "UV", "Z"})
      if (raw->DataExists(name, 0) || raw->DataExists(name, HetMem::FMT_16SC1) || raw->DataExists(name, 11))
        names.push_back(name);
    c.planes.push_back(names);
    HetMem bgr = raw->ReadImage("BGR", HetMem::FMT_8UC3);
    if (!bgr.empty()) {
      c.colour.push_back(*bgr.ptr());
      double lo = 0, hi = 0;
      cv::minMaxLoc(bgr.Mat().reshape(1), &lo, &hi);
      c.uniform.push_back(lo == hi);
    }
  }
  testing::internal::GetCapturedStdout();
  return c;
}

bool WaitForLog(LogCapture& log, const std::string& text, int count = 1, int ms = 30000) {
  return WaitFor([&] { return log.Count(text) >= count; }, std::chrono::milliseconds(ms));
}

}  // namespace

TEST_F(DumpRecordingConcurrent, TenFramesRecordAndReplayInLoopOrder) {
  FileGuard file(DumpPath("ten"));
  {
    ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0"));
    ASSERT_NE(e.e, nullptr);
    vmo_extractor_dump(e, file.path.c_str(), 10);
    // A second request while recording is ignored and changes nothing.
    vmo_extractor_dump(e, DumpPath("other").c_str(), 3);
    EXPECT_EQ(log.Count("Dump in progress, ignoring dump request.", 4), 1);
    ASSERT_TRUE(WaitForLog(log, "Dump write complete -- you can quit now."));
    EXPECT_EQ(log.Count("Captured 10 frames, but still writing -- don't quit yet.", 2), 1);
    EXPECT_FALSE(e.e->recorder().inProgress());
    EXPECT_FALSE(std::filesystem::exists(DumpPath("other")));
  }
  const DumpContents c = Read(file.path);
  ASSERT_TRUE(c.opened);
  EXPECT_EQ(c.camera, "CAMSOURCE");
  EXPECT_EQ(c.device, "Scripted Camera");
  EXPECT_EQ(c.version, std::vector<float>{4.0f});
  EXPECT_EQ(c.count, std::vector<uint32_t>{10});
  EXPECT_NE(c.apiVersion.find("VelmoraApi"), std::string::npos) << c.apiVersion;
  EXPECT_TRUE(c.snapshot);
  ASSERT_EQ(c.groups, 10);
  for (const auto& names : c.planes) EXPECT_EQ(names, (std::vector<std::string>{"BGR", "MODE"}));
  // Only the capture thread read the camera while recording: consecutive pictures.
  ASSERT_EQ(c.colour.size(), 10u);
  for (size_t i = 1; i < c.colour.size(); ++i) EXPECT_EQ(c.colour[i], (c.colour[i - 1] + 1) & 0xff) << i;

  // Replay through the option "-d": records 0..9, 8..1, then again, one loop of 18 pictures. The
  // replayed frame's index counts the pictures delivered, so it names the loop position whatever the
  // consumer missed (an unpaced replay outruns a consumer on a busy machine by whole loops).
  std::vector<int> loop;
  for (int r = 0; r < 10; ++r) loop.push_back(c.colour[r]);
  for (int r = 8; r >= 1; --r) loop.push_back(c.colour[r]);
  ExtractorHandle replay(vmo_extractor_create(("-d " + file.path + " --fps 0").c_str()));
  ASSERT_NE(replay.e, nullptr);
  EXPECT_TRUE(replay.e->replaying());
  int64_t last = 0;
  for (int taken = 0; taken < 25; ++taken) {
    VmoFrame* f = vmo_extractor_next_frame(replay);
    ASSERT_NE(f, nullptr);
    const int64_t index = vmo_frame_get_index(f);
    const int colour = *reinterpret_cast<vmo::Frame*>(f)->color.ptr();
    vmo_frame_destroy(f);
    // The consumer may miss frames, never see them reordered or out of the loop's order.
    ASSERT_GT(index, last) << "frame " << taken;
    ASSERT_EQ(colour, loop[size_t((index - 1) % int64_t(loop.size()))]) << "delivered picture " << index;
    last = index;
  }
  EXPECT_GT(last, 10);  // the replay turned back at the last record
}

// With an engine whose output plane shares the camera picture (as the colour engine's does), the
// recording indicator drawn into that plane must not reach the recorded pictures.
TEST_F(DumpRecordingConcurrent, RecordedPicturesNeverCarryTheIndicator) {
  FileGuard file(DumpPath("indicator"));
  probe->shareColourOut = true;
  probe->writeOutputs = false;
  {
    ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0 -w 2"));
    ASSERT_NE(e.e, nullptr);
    vmo_extractor_dump(e, file.path.c_str(), 20);
    ASSERT_TRUE(WaitForLog(log, "Dump write complete -- you can quit now."));
  }
  const DumpContents c = Read(file.path);
  ASSERT_EQ(c.uniform.size(), 20u);
  for (size_t i = 0; i < c.uniform.size(); ++i) EXPECT_TRUE(c.uniform[i]) << "recorded picture " << i;
}

TEST_F(DumpRecordingConcurrent, StopInTheMiddleKeepsWhatWasWritten) {
  FileGuard file(DumpPath("stop"));
  {
    ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0"));
    ASSERT_NE(e.e, nullptr);
    vmo_extractor_dump(e, file.path.c_str(), 100000);
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard lock(colour->mutex);
      return colour->delivered >= 20;
    }));
    EXPECT_EQ(e.e->StopExtractor(), 0);
    EXPECT_FALSE(e.e->recorder().inProgress());
    EXPECT_EQ(log.Count("Dump write complete -- you can quit now."), 0);
  }
  const DumpContents c = Read(file.path);
  ASSERT_TRUE(c.opened);
  ASSERT_EQ(c.count.size(), 1u);
  const int written = static_cast<int>(c.count[0]);
  // Every group counted holds its planes; FRAME0000 exists even when nothing was written.
  EXPECT_EQ(c.groups, std::max(written, 1));
  EXPECT_EQ(static_cast<int>(c.colour.size()), written);
}

TEST_F(DumpRecording, ZeroFramesWritesTheInformationOnly) {
  FileGuard file(DumpPath("zero"));
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0"));
  ASSERT_NE(e.e, nullptr);
  vmo_extractor_dump(e, file.path.c_str(), 0);
  ASSERT_TRUE(WaitForLog(log, "Dump write complete -- you can quit now."));
  ASSERT_TRUE(WaitFor([&] { return !e.e->recorder().inProgress(); }));
  const DumpContents c = Read(file.path);
  EXPECT_EQ(c.count, std::vector<uint32_t>{0});
  EXPECT_EQ(c.groups, 1);
  EXPECT_TRUE(c.colour.empty());
  EXPECT_EQ(c.camera, "CAMSOURCE");

  // Another request after completion starts a new file.
  FileGuard again(DumpPath("again"));
  vmo_extractor_dump(e, again.path.c_str(), 2);
  ASSERT_TRUE(WaitForLog(log, "Dump write complete -- you can quit now.", 2));
  ASSERT_TRUE(WaitFor([&] { return !e.e->recorder().inProgress(); }));
  EXPECT_EQ(Read(again.path).count, std::vector<uint32_t>{2});

  vmo_extractor_dump(nullptr, again.path.c_str(), 2);  // ignored
  vmo_extractor_dump(e, nullptr, 2);                   // ignored, logged
  EXPECT_FALSE(e.e->recorder().inProgress());
}

TEST_F(DumpRecording, NothingPublishedDoesNotBlockTheRequest) {
  FileGuard file(DumpPath("unpublished"));
  // Duty 0: the workers process and publish nothing, yet the camera delivers.
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0 --duty 0"));
  ASSERT_NE(e.e, nullptr);
  vmo_extractor_dump(e, file.path.c_str(), 3);  // returns after the snapshot wait
  ASSERT_TRUE(WaitForLog(log, "Dump write complete -- you can quit now."));
  ASSERT_TRUE(WaitFor([&] { return !e.e->recorder().inProgress(); }));
  const DumpContents c = Read(file.path);
  EXPECT_FALSE(c.snapshot);
  EXPECT_EQ(c.count, std::vector<uint32_t>{3});
}

TEST_F(DumpRecording, UnwritableFileStillDrainsTheQueue) {
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0"));
  ASSERT_NE(e.e, nullptr);
  vmo_extractor_dump(e, "/nonexistent-folder/dump.h5", 5);
  ASSERT_TRUE(WaitForLog(log, "Dump write complete -- you can quit now."));
  ASSERT_TRUE(WaitFor([&] { return !e.e->recorder().inProgress(); }));
  EXPECT_EQ(e.e->recorder().queue().size(), 0u);
  EXPECT_GE(log.Count("cannot create /nonexistent-folder/dump.h5", 4), 1);
}
