// A listener program arriving at the application's device starts extraction; its frames reach
// the listener composed with the current effect; the listener leaving pauses extraction. Once with
// a stand-in library, once with the extraction library itself playing a recorded portrait.
#include <fcntl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "VirtualCamera/TQVirtualCamera.h"
#include "fake_extraction_api.h"
#include "recorded_engine_fixture.h"

namespace {

using namespace app_test;

using EndToEndTest = RecordedEngineFixture;

TEST_F(EndToEndTest, ListenerStartsAndPausesExtraction) {
  auto api = std::make_shared<FakeExtractionApi>();
  api->frameInterval = std::chrono::milliseconds(5);
  const std::string device = loadWindow(api);
  ASSERT_FALSE(device.empty());
  EXPECT_EQ(api->creates, 0);  // nobody listens yet

  const fs::path sink = root_ / "frames.raw";
  auto& client = camClient("Zoom", device, "file:" + sink.string());
  ASSERT_TRUE(client.waitFor("listening " + device + " 1", 10s));
  ASSERT_TRUE(client.waitFor("frame 3 ", 10s)) << "no frames reached the listener";
  EXPECT_EQ(api->createOptions.at(0), "-c \"Recorded Camera\" --fps 15 -s 960x540");
  EXPECT_TRUE(engine_->isPlaying());
  EXPECT_EQ(engine_->statusOfCamera(device), engine_->ipcBridge().portName());
  EXPECT_EQ(engine_->apps(), std::vector<std::string>{"Zoom"});

  // Every frame is the effect's composition (the blur effect of level 10) in BGR24.
  ASSERT_FALSE(api->effects().empty());
  const auto& effect = api->effects().back();
  EXPECT_EQ(effect.kernel, 15);
  EXPECT_DOUBLE_EQ(effect.sigmaX, 15.0);
  const size_t frameBytes = 64 * 48 * 3;
  std::ifstream in(sink, std::ios::binary);
  std::vector<char> first(frameBytes);
  ASSERT_TRUE(in.read(first.data(), static_cast<std::streamsize>(frameBytes)));
  for (char c : first) ASSERT_EQ(static_cast<uint8_t>(c), 0x40 + effect.id % 64);

  // The listener leaves: two seconds later nobody listens, and extraction stops.
  client.signal(SIGTERM);
  ASSERT_TRUE(client.wait(10s));
  ASSERT_TRUE(eventually([&] { return !engine_->isPlaying() && api->destroys == 1; }, 10s));
  EXPECT_EQ(engine_->statusOfCamera(device), "");
  EXPECT_EQ(api->framesLent, 0);
  EXPECT_EQ(api->violations, 0);
}

// The lines the stand-in loopback device noted, one per frame written to it.
std::vector<std::string> deviceWrites(const fs::path& device) {
  std::ifstream in(device.string() + ".writes");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether a noted write is of `format` with its corner, decoded as readers decode it, within two
// levels of `bgr`.
bool writeOf(const std::string& line, const std::string& format, std::array<int, 3> bgr) {
  const std::string head = "write " + format + " corner=";
  if (line.rfind(head, 0) != 0) return false;
  std::array<int, 3> got{};
  if (std::sscanf(line.c_str() + head.size(), "%d,%d,%d", &got[0], &got[1], &got[2]) != 3) return false;
  for (size_t i = 0; i < 3; ++i)
    if (std::abs(got[i] - bgr[i]) > 2) return false;
  return true;
}

TEST_F(EndToEndTest, LoopbackListenerListensOnlyWhileTheDeviceIsRead) {
  auto api = std::make_shared<FakeExtractionApi>();
  api->frameInterval = std::chrono::milliseconds(5);
  const std::string device = loadWindow(api);
  ASSERT_FALSE(device.empty());
  const fs::path loopback = root_ / "video10";
  std::ofstream(loopback).put('\n');
  auto& listener = spawn({binary("zorvid_file_loopback_listener"), "--app-name", "Zoom", "--device", device, "--sink",
                          "v4l2-on-demand:" + loopback.string(), "--reader-poll", "0.05", "--release-delay", "0.3"});

  // Nobody reads: our picture on the device, in the format every video-call program takes, and
  // nobody listening at the assistant.
  ASSERT_TRUE(listener.waitFor("still YUYV 960x540", 10s));
  ASSERT_TRUE(eventually([&] { return deviceWrites(loopback).size() >= 2; }));
  EXPECT_TRUE(writeOf(deviceWrites(loopback).front(), "YUYV 960x540", {36, 28, 24})) << deviceWrites(loopback).front();
  EXPECT_NE(deviceWrites(loopback).front().find("uniform=0"), std::string::npos);
  EXPECT_EQ(api->creates, 0);
  EXPECT_TRUE(engine_->apps().empty());

  // A program opens the device: the listener registers, the engine starts, and its frames reach
  // the device in the device's format.
  const int reader = ::open(loopback.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(listener.waitFor("readers 1", 10s));
  ASSERT_TRUE(listener.waitFor("listening " + device + " 1", 10s));
  ASSERT_TRUE(eventually([&] { return engine_->isPlaying() && !api->effects().empty(); }));
  EXPECT_EQ(engine_->apps(), std::vector<std::string>{"Zoom"});
  const int grey = 0x40 + api->effects().back().id % 64;
  ASSERT_TRUE(eventually([&] {
    const auto lines = deviceWrites(loopback);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return writeOf(l, "YUYV 960x540", {grey, grey, grey}); }) >= 3;
  })) << "no engine frames reached the device";
  // At the rate the application's camera offers.
  const auto lines = deviceWrites(loopback);
  EXPECT_NE(lines.back().find(" rate=30/1"), std::string::npos) << lines.back();

  // The program closes it: after the delay the listener unregisters, the engine stops, and our
  // picture comes back.
  ::close(reader);
  ASSERT_TRUE(listener.waitFor("readers 0", 10s));
  ASSERT_TRUE(listener.waitFor("released", 10s));
  ASSERT_TRUE(eventually([&] { return !engine_->isPlaying() && api->destroys == 1; }));
  EXPECT_TRUE(engine_->apps().empty());
  ASSERT_TRUE(listener.waitFor("still YUYV 960x540", 10s));
  EXPECT_EQ(api->violations, 0);

  // The module goes away: one line, status 1.
  fs::remove(loopback);
  const auto status = listener.wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
}

double sharpness(const cv::Mat& bgr) {
  cv::Mat grey, edges;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::Laplacian(grey, edges, CV_64F);
  cv::Scalar mean, deviation;
  cv::meanStdDev(edges, mean, deviation);
  return deviation[0] * deviation[0];
}

TEST_F(EndToEndTest, RealExtractionBlursTheRecordedBackground) {
  if (!tq::ExtractionApi::libraryHasExtractor() || !tq::ExtractionApi::libraryHasEffects())
    GTEST_SKIP() << "this build's extraction library has no extractor or effects";
  const cv::Mat portrait = cv::imread(TESSIVO_SOURCE_DIR "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
  ASSERT_EQ(portrait.size(), cv::Size(512, 512));
  const fs::path recording = root_ / "portrait.h5";
  writeColourRecording(recording, {portrait, portrait, portrait});
  if (HasFatalFailure()) return;

  const std::string device = loadWindow(tq::ExtractionApi::library(), recording.string());
  ASSERT_FALSE(device.empty());
  EXPECT_FALSE(engine_->isPlaying());  // nobody listens yet

  // The listener takes a few frames, leaves by itself, and leaves them complete in the file.
  const fs::path sink = root_ / "frames.raw";
  auto& client = spawn({binary("tessivo-cam-client"), "--app-name", "Zoom", "--device", device, "--sink",
                        "file:" + sink.string(), "--frames", "12"});
  ASSERT_TRUE(client.waitFor("listening " + device + " 1", 10s));
  ASSERT_TRUE(client.waitFor("done ", 60s)) << "no frames reached the listener";
  ASSERT_TRUE(client.wait(10s));

  // The last frame: the person as recorded, the background blurred.
  const size_t frameBytes = 512 * 512 * 3;
  const auto size = fs::file_size(sink);
  ASSERT_EQ(size % frameBytes, 0u);
  ASSERT_GE(size / frameBytes, 12u);
  std::vector<uint8_t> last(frameBytes);
  {
    std::ifstream in(sink, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - frameBytes));
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(last.data()), static_cast<std::streamsize>(frameBytes)));
  }
  const cv::Mat out(512, 512, CV_8UC3, last.data());
  const cv::Rect person[] = {{195, 90, 55, 60}, {170, 175, 90, 40}, {60, 330, 70, 90}};
  const cv::Rect background[] = {{462, 0, 50, 50}, {320, 10, 50, 50}, {60, 0, 60, 25}};
  for (const cv::Rect& r : person) {
    EXPECT_LT(cv::norm(out(r), portrait(r), cv::NORM_L1) / (r.area() * 3.0), 4.0) << "person " << r;
    EXPECT_GT(sharpness(out(r)), 0.7 * sharpness(portrait(r))) << "person " << r;
  }
  for (const cv::Rect& r : background) {
    EXPECT_GT(cv::norm(out(r), portrait(r), cv::NORM_L1) / (r.area() * 3.0), 0.5) << "background " << r;
    EXPECT_LT(sharpness(out(r)), 0.3 * sharpness(portrait(r))) << "background " << r;
  }

  // The listener has left: two seconds later extraction stops and the broadcast is withdrawn.
  ASSERT_TRUE(eventually([&] { return !engine_->isPlaying() && engine_->statusOfCamera(device).empty(); }, 10s));
}

}  // namespace
