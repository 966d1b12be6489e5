// The on-demand loopback listener on a stand-in device and a stand-in assistant, stepped through
// made-up times: when it listens, what it writes, and what it does when things go wrong. Also who
// counts as a reader, found in /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OnDemandLoopback.h"
#include "assistant_fixture.h"

namespace {

using namespace std::chrono_literals;
using Zorvid::DeviceFormat;
using Zorvid::LoopbackDevice;
using Zorvid::OnDemandLoopback;
using Zorvid::VideoFormat;
using Clock = OnDemandLoopback::Clock;

struct DeviceState {
  int readers = 0;
  LoopbackDevice::Write result = LoopbackDevice::Write::Done;
  DeviceFormat format;
  std::vector<DeviceFormat> asked;
  std::vector<std::pair<DeviceFormat, std::vector<uint8_t>>> writes;
};

// Keeps its format once written while read, as the module does.
class FakeDevice : public LoopbackDevice {
public:
  explicit FakeDevice(DeviceState& s) : s_(s) {}
  std::string path() const override { return "/dev/video10"; }
  DeviceFormat format() const override { return s_.format; }
  DeviceFormat setFormat(const DeviceFormat& wanted) override {
    s_.asked.push_back(wanted);
    if (s_.writes.empty() || s_.readers == 0) s_.format = wanted;
    return s_.format;
  }
  Write write(const uint8_t* data, size_t size) override {
    if (s_.result == Write::Done) s_.writes.emplace_back(s_.format, std::vector<uint8_t>(data, data + size));
    return s_.result;
  }
  int readers() override { return s_.readers; }

private:
  DeviceState& s_;
};

class OnDemandLoopbackTest : public ::testing::Test {
protected:
  void SetUp() override {
    times_.readerPoll = 1000ms;
    times_.releaseDelay = 3000ms;
    times_.stillInterval = 250ms;
    times_.stillAfter = 1000ms;
    OnDemandLoopback::Peer peer;
    peer.attach = [this] {
      ++attaches_;
      return attachResult_;
    };
    peer.detach = [this] { ++detaches_; };
    listener_ = std::make_unique<OnDemandLoopback>(
        std::make_unique<FakeDevice>(device_), peer, times_, [this](const std::string& l) { said_.push_back(l); },
        [this](const std::string& l) { complaints_.push_back(l); });
    sink_ = listener_->sink();
  }
  bool at(std::chrono::milliseconds t) { return listener_->tick(t0_ + t); }
  bool relay(uint8_t value) {
    const VideoFormat f(Zorvid::PixelFormatBGR24, 64, 48);
    std::vector<uint8_t> frame(f.size(), value);
    return sink_->consume("/tessivo/video0", f, frame.data(), frame.size());
  }
  bool said(const std::string& line) const { return std::find(said_.begin(), said_.end(), line) != said_.end(); }

  Zorvid::OnDemandTimes times_;
  DeviceState device_;
  bool attachResult_ = true;
  int attaches_ = 0, detaches_ = 0;
  std::vector<std::string> said_, complaints_;
  std::unique_ptr<OnDemandLoopback> listener_;
  std::unique_ptr<Zorvid::FrameSink> sink_;
  // Well past the clock's start, so "no frame relayed yet" is long ago.
  const Clock::time_point t0_ = Clock::now() + 1h;
};

TEST_F(OnDemandLoopbackTest, ListensOnlyWhileReadAndReleasesAfterTheDelay) {
  // A fresh module answers a default format of its own; ours is asked for.
  device_.format = DeviceFormat{V4L2_PIX_FMT_YUYV, 640, 480, Zorvid::Fraction(30, 1)};
  // Nobody reads: our picture a few times a second, no registration.
  for (int ms = 0; ms < 1000; ms += 50) ASSERT_TRUE(at(std::chrono::milliseconds(ms)));
  EXPECT_EQ(attaches_, 0);
  EXPECT_EQ(device_.writes.size(), 4u);
  EXPECT_TRUE(said("still YUYV 960x540"));
  const DeviceFormat still{V4L2_PIX_FMT_YUYV, 960, 540, Zorvid::Fraction(30, 1)};
  EXPECT_EQ(device_.writes[0].first, still);
  EXPECT_EQ(device_.asked.size(), 1u);

  // A reader: registered at the next look, not before.
  device_.readers = 1;
  ASSERT_TRUE(at(999ms));
  EXPECT_EQ(attaches_, 0);
  ASSERT_TRUE(at(1000ms));
  EXPECT_EQ(attaches_, 1);
  EXPECT_TRUE(listener_->attached());
  EXPECT_TRUE(said("readers 1"));

  // Relayed frames take the device's format (kept while read), and the picture pauses. The
  // engine's rate reaches the device with its formats; asked for once, not once a frame.
  sink_->offerFormats({VideoFormat(Zorvid::PixelFormatBGR24, 64, 48, {Zorvid::Fraction(15, 1)})});
  ASSERT_TRUE(relay(7));
  ASSERT_TRUE(relay(7));
  const size_t stills = device_.writes.size();
  ASSERT_EQ(device_.writes.back().first, still);
  ASSERT_EQ(device_.asked.size(), 2u);
  EXPECT_EQ(device_.asked.back(), (DeviceFormat{V4L2_PIX_FMT_YUYV, 64, 48, Zorvid::Fraction(15, 1)}));
  // Grey 7 in YUYV: luma 22, no colour.
  const std::vector<uint8_t>& grey = device_.writes.back().second;
  for (size_t i = 0; i < grey.size(); ++i) ASSERT_EQ(grey[i], i % 2 ? 128 : 22) << i;
  for (int ms = 1050; ms < 1800; ms += 50) ASSERT_TRUE(at(std::chrono::milliseconds(ms)));
  EXPECT_EQ(device_.writes.size(), stills);

  // The reader leaves and comes back within the delay: still listening, once.
  device_.readers = 0;
  ASSERT_TRUE(at(2000ms));
  device_.readers = 1;
  ASSERT_TRUE(at(3000ms));
  device_.readers = 0;
  ASSERT_TRUE(at(4000ms));
  ASSERT_TRUE(at(6999ms));
  EXPECT_EQ(detaches_, 0);
  EXPECT_EQ(attaches_, 1);
  // Gone for the whole delay: unregistered.
  ASSERT_TRUE(at(7000ms));
  EXPECT_EQ(detaches_, 1);
  EXPECT_FALSE(listener_->attached());
  EXPECT_TRUE(said("released"));
}

TEST_F(OnDemandLoopbackTest, RegistersAgainWhileReadAfterAFailureOrTheAssistantLeaving) {
  device_.readers = 1;
  attachResult_ = false;
  ASSERT_TRUE(at(0ms));
  EXPECT_EQ(attaches_, 1);
  // Tried again once a look, not once a tick.
  for (int ms = 50; ms < 1000; ms += 50) ASSERT_TRUE(at(std::chrono::milliseconds(ms)));
  EXPECT_EQ(attaches_, 1);
  attachResult_ = true;
  ASSERT_TRUE(at(1000ms));
  EXPECT_EQ(attaches_, 2);
  ASSERT_TRUE(listener_->attached());

  // The assistant went away: what is left goes, and it registers again at once.
  listener_->peerInterrupted();
  ASSERT_TRUE(at(1050ms));
  EXPECT_EQ(detaches_, 1);
  EXPECT_EQ(attaches_, 3);
  EXPECT_TRUE(listener_->attached());

  // Nobody reads any more: an interruption leaves it unregistered.
  device_.readers = 0;
  ASSERT_TRUE(at(2000ms));
  listener_->peerInterrupted();
  ASSERT_TRUE(at(2050ms));
  EXPECT_EQ(attaches_, 3);
  EXPECT_FALSE(listener_->attached());
}

TEST_F(OnDemandLoopbackTest, DeviceFaults) {
  // A reader that does not read: frames are dropped, said once, and the listener goes on.
  device_.readers = 1;
  ASSERT_TRUE(at(0ms));
  device_.result = LoopbackDevice::Write::Dropped;
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(relay(1));
  for (int ms = 1000; ms < 3000; ms += 50) ASSERT_TRUE(at(std::chrono::milliseconds(ms)));
  ASSERT_EQ(complaints_.size(), 1u);
  EXPECT_NE(complaints_[0].find("does not keep up"), std::string::npos) << complaints_[0];
  device_.result = LoopbackDevice::Write::Done;
  EXPECT_TRUE(relay(1));
  ASSERT_TRUE(listener_->attached());

  // The device goes away while read: unregistered, said, and the end.
  device_.readers = -1;
  EXPECT_FALSE(at(4000ms));
  EXPECT_FALSE(listener_->attached());
  EXPECT_EQ(detaches_, 1);
  EXPECT_NE(complaints_.back().find("/dev/video10 went away"), std::string::npos) << complaints_.back();
  EXPECT_FALSE(relay(1));
}

TEST_F(OnDemandLoopbackTest, WriteToAVanishedDeviceEndsTheListener) {
  ASSERT_TRUE(at(0ms));
  device_.result = LoopbackDevice::Write::Gone;
  EXPECT_FALSE(relay(3));
  EXPECT_FALSE(at(50ms));
  EXPECT_NE(complaints_.back().find("went away"), std::string::npos);
}

TEST(OnDemandPicture, StillPictureIsOurMarkOnAPlainBackground) {
  const VideoFormat f(Zorvid::PixelFormatBGR24, 960, 540);
  const auto picture = OnDemandLoopback::stillPicture(960, 540);
  ASSERT_EQ(picture.size(), f.size());
  size_t background = 0, white = 0, blue = 0;
  for (int y = 0; y < 540; ++y) {
    for (int x = 0; x < 960; ++x) {
      const uint8_t* p = picture.data() + y * f.bypl(0) + 3 * x;
      background += p[0] == 36 && p[1] == 28 && p[2] == 24;
      white += p[0] == 255 && p[1] == 255 && p[2] == 255;
      blue += p[0] == 255 && p[1] == 167 && p[2] == 29;
    }
  }
  // Mostly background, the mark in the middle; the corners are plain.
  EXPECT_GT(background, 960u * 540 / 2);
  EXPECT_GT(white, 10000u);
  EXPECT_GT(blue, 5000u);
  EXPECT_EQ(picture[0], 36);
  EXPECT_EQ(picture[(539) * f.bypl(0) + 3 * 959], 36);
}

TEST(OnDemandReaders, OpenersFromProc) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("openers" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "device").put('x');
  std::ofstream(dir / "other").put('y');
  const std::string device = fs::canonical(dir / "device").string(), other = fs::canonical(dir / "other").string();
  const int a = ::open((dir / "device").c_str(), O_RDONLY | O_CLOEXEC);
  const int b = ::open((dir / "device").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  struct Case {
    const char* what;
    const std::string& target;
    pid_t self;
    uid_t uid;
    int expected;
  };
  const Case cases[] = {
      {"this process, two descriptors, counts once", device, 0, ::getuid(), 1},
      {"its own descriptors are not a reader", device, ::getpid(), ::getuid(), 0},
      {"another user's processes are not looked at", device, 0, ::getuid() + 1, 0},
      {"a file nobody has open", other, 0, ::getuid(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Zorvid::countOpeners("/proc", c.target, c.self, c.uid), c.expected) << c.what;
  ::close(a);
  EXPECT_EQ(Zorvid::countOpeners("/proc", device, 0, ::getuid()), 1);
  ::close(b);
  EXPECT_EQ(Zorvid::countOpeners("/proc", device, 0, ::getuid()), 0);
  EXPECT_EQ(Zorvid::countOpeners(dir / "no-proc", device, 0, ::getuid()), 0);
  fs::remove_all(dir);
}

TEST(OnDemandReaders, LooksAgainOnlyAfterAnOpenOrClose) {
  namespace fs = std::filesystem;
  const fs::path node = fs::temp_directory_path() / ("watched" + std::to_string(::getpid()));
  std::ofstream(node).put('x');
  Zorvid::NodeWatch watch(node.string());
  EXPECT_TRUE(watch.changed()) << "the first look";
  EXPECT_FALSE(watch.changed());
  const int reader = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(watch.changed()) << "opened";
  EXPECT_FALSE(watch.changed());
  char c;
  ASSERT_EQ(::read(reader, &c, 1), 1);
  EXPECT_FALSE(watch.changed()) << "a read is no change";
  ::close(reader);
  EXPECT_TRUE(watch.changed()) << "closed";
  EXPECT_FALSE(watch.changed());
  // A node that cannot be watched is looked at every time.
  Zorvid::NodeWatch none((node.string() + ".missing"));
  EXPECT_TRUE(none.changed());
  EXPECT_TRUE(none.changed());
  fs::remove(node);
}

// The listener program over a file-backed device, with a real assistant.
class OnDemandListenerProgram : public zorvid_test::AssistantFixture {
protected:
  zorvid_test::Child& listener(const std::string& device) {
    return spawn({zorvid_test::binary("zorvid_file_loopback_listener"), "--app-name", "Zoom", "--sink", "v4l2-on-demand:" + device,
                  "--reader-poll", "0.05", "--release-delay", "0.2"});
  }
  std::vector<std::string> listeners(const std::string& device) {
    Zorvid::AssistantPeer probe;
    EXPECT_TRUE(probe.registerPeer(true, "Probe"));
    return Zorvid::Message::stringsFromArray(
        probe.request(Zorvid::Message::deviceRequest(Zorvid::AssistantMessageId::DeviceListeners, device)).get(Zorvid::Key::kListeners));
  }
};

TEST_F(OnDemandListenerProgram, MissingDeviceEndsAtOnce) {
  auto& missing = listener((root_ / "video99").string());
  EXPECT_EQ(missing.wait(10s), std::optional<int>(2));
}

TEST_F(OnDemandListenerProgram, ListensAgainAfterTheAssistantRestartsWhileRead) {
  zorvid_test::Child* assistant = &startAssistant();
  std::string camera;
  {
    Zorvid::AssistantPeer server;
    ASSERT_TRUE(server.registerPeer(false));
    camera = createBroadcastDevice(server);
  }
  const fs::path device = root_ / "video10";
  std::ofstream(device).put('\n');
  auto& program = listener(device.string());
  ASSERT_TRUE(program.waitFor("still ", 10s));
  EXPECT_TRUE(listeners(camera).empty());

  const int reader = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(program.waitFor("listening " + camera + " 1", 10s));
  EXPECT_EQ(listeners(camera).size(), 1u);

  // The assistant dies and comes back (its devices from its store): the listener is there again.
  assistant->signal(SIGKILL);
  ASSERT_TRUE(assistant->wait(10s));
  ASSERT_TRUE(program.waitFor("interrupted", 10s));
  assistant = &startAssistant();
  ASSERT_TRUE(program.waitFor("listening " + camera + " 1", 20s));
  EXPECT_EQ(listeners(camera).size(), 1u);

  // Nobody reads: it leaves the assistant and keeps running.
  ::close(reader);
  ASSERT_TRUE(program.waitFor("released", 10s));
  EXPECT_TRUE(listeners(camera).empty());
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(10s), std::optional<int>(0));
}

}  // namespace
