// Looping video file reader on generated MJPEG files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <thread>
#include <vector>

#include "tools/video_reader_if.h"

namespace fs = std::filesystem;

namespace {

// Frame i (from 1) is a flat grey of 20 * i, which survives JPEG compression.
int FrameNumber(const cv::Mat& frame) {
  return static_cast<int>(std::lround(cv::mean(frame)[0] / 20.0));
}

class VideoReader : public testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vmo_video_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string MakeVideo(int frames, cv::Size size, const char* name = "clip.avi") {
    const std::string path = (dir_ / name).string();
    cv::VideoWriter w(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, size);
    EXPECT_TRUE(w.isOpened());
    for (int i = 1; i <= frames; ++i) w.write(cv::Mat(size, CV_8UC3, cv::Scalar::all(20 * i)));
    return path;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(VideoReader, LoopsOverTheFile) {
  const std::string path = MakeVideo(10, {64, 48});
  ASSERT_EQ(cv::VideoCapture(path).get(cv::CAP_PROP_FRAME_COUNT), 10);
  vmo::VideoReaderIf reader(path.c_str());
  cv::Mat img;
  std::vector<int> seen;
  for (int i = 0; i < 29; ++i) {
    ASSERT_TRUE(reader.GetNextFrame(img)) << i;
    seen.push_back(FrameNumber(img));
  }
  // The first pass after opening stops one frame short; later passes are whole.
  std::vector<int> want;
  for (int i = 1; i <= 9; ++i) want.push_back(i);
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 1; i <= 10; ++i) want.push_back(i);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(img.size(), cv::Size(64, 48));

  reader.Reset();
  ASSERT_TRUE(reader.GetNextFrame(img));
  EXPECT_EQ(FrameNumber(img), 1);
  ASSERT_TRUE(reader.GetNextFrame(img));
  EXPECT_EQ(FrameNumber(img), 2);
}

TEST_F(VideoReader, OverstatedFrameCountIsCorrectedAtTheEnd) {
  // Claim 14 frames in the AVI headers (main header total, stream length) for 10 stored ones.
  const std::string path = MakeVideo(10, {64, 48});
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const uint32_t claimed = 14;
  const size_t avih = bytes.find("avih"), strh = bytes.find("strh");
  ASSERT_NE(avih, std::string::npos);
  ASSERT_NE(strh, std::string::npos);
  std::memcpy(&bytes[avih + 8 + 16], &claimed, 4);
  std::memcpy(&bytes[strh + 8 + 32], &claimed, 4);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  if (cv::VideoCapture(path, cv::CAP_FFMPEG).get(cv::CAP_PROP_FRAME_COUNT) != 14)
    GTEST_SKIP() << "this FFmpeg does not report the AVI header's frame count";

  vmo::VideoReaderIf reader(path.c_str());
  cv::Mat img;
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(reader.GetNextFrame(img));
    EXPECT_EQ(FrameNumber(img), i);
  }
  // The first read past the end starts again instead of failing.
  ASSERT_TRUE(reader.GetNextFrame(img));
  EXPECT_EQ(FrameNumber(img), 1);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(reader.GetNextFrame(img)) << i;
}

TEST_F(VideoReader, FramesTakeTheCallersSize) {
  const std::string path = MakeVideo(3, {640, 480});
  vmo::VideoReaderIf reader(path.c_str());
  cv::Mat small(240, 320, CV_8UC3);
  ASSERT_TRUE(reader.GetNextFrame(small));
  EXPECT_EQ(small.size(), cv::Size(320, 240));
  EXPECT_EQ(FrameNumber(small), 1);

  cv::Mat full(480, 640, CV_8UC3);
  ASSERT_TRUE(reader.GetNextFrame(full));
  EXPECT_EQ(full.size(), cv::Size(640, 480));
  // An empty image takes the frame's own size instead of failing in the resize.
  cv::Mat empty;
  ASSERT_TRUE(reader.GetNextFrame(empty));
  EXPECT_EQ(empty.size(), cv::Size(640, 480));
}

TEST_F(VideoReader, FilesThatGiveNoFrames) {
  cv::Mat img(48, 64, CV_8UC3, cv::Scalar::all(7));
  const cv::Mat before = img.clone();

  vmo::VideoReaderIf missing((dir_ / "missing.avi").c_str());
  EXPECT_FALSE(missing.GetNextFrame(img));
  vmo::VideoReaderIf none(nullptr);
  EXPECT_FALSE(none.GetNextFrame(img));
  EXPECT_FALSE(none.ResetVideoFile(nullptr));
  // Not video files: a text file, a folder, a GStreamer pipeline text.
  const std::string text = (dir_ / "notes.avi").string();
  std::ofstream(text) << "not a video";
  for (const std::string& p : {text, dir_.string(), std::string("videotestsrc ! appsink")}) {
    EXPECT_FALSE(none.ResetVideoFile(p.c_str())) << p;
    EXPECT_FALSE(none.GetNextFrame(img)) << p;
  }
  EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0);

  // A file that opens later through ResetVideoFile; Release closes it again.
  EXPECT_TRUE(none.ResetVideoFile(MakeVideo(2, {64, 48}).c_str()));
  EXPECT_TRUE(none.GetNextFrame(img));
  none.Release();
  EXPECT_FALSE(none.GetNextFrame(img));
}

TEST_F(VideoReader, BusyReaderAnswersAtOnceConcurrent) {
  // Big frames keep one reader inside GetNextFrame most of the time.
  const std::string path = MakeVideo(8, {1280, 720});
  vmo::VideoReaderIf reader(path.c_str());
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread busy([&] {
    cv::Mat frame(720, 1280, CV_8UC3);
    while (!stop) {
      if (reader.GetNextFrame(frame)) ++reads;
    }
  });
  while (reads == 0) std::this_thread::yield();

  // Each attempt either gets a frame or answers busy without touching the image.
  int busyAnswers = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (busyAnswers == 0 && std::chrono::steady_clock::now() < deadline) {
    cv::Mat img(36, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    const uchar* data = img.data;
    if (reader.GetNextFrame(img)) {
      EXPECT_EQ(img.size(), cv::Size(64, 36));
    } else {
      ++busyAnswers;
      EXPECT_EQ(img.data, data);
      EXPECT_EQ(img.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
    }
  }
  stop = true;
  busy.join();
  EXPECT_GT(busyAnswers, 0);
  EXPECT_GT(reads, 0);
}
