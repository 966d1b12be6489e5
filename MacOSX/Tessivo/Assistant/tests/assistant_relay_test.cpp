// Frames through the assistant between real processes: byte-identical delivery to two clients,
// a killed broadcaster, and a stopped client that must not hold the others.
#include <fstream>
#include <iterator>
#include <sstream>

#include "assistant_fixture.h"
#include "test_pattern.h"

using namespace zorvid_test;
using namespace Zorvid;

namespace {

class AssistantRelayConcurrent : public AssistantFixture {
protected:
  // A broadcaster child that creates and broadcasts a device and then waits for "go".
  Child& broadcaster(int frames, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {binary("zorvid_test_broadcaster"), "--frames", std::to_string(frames)};
    args.insert(args.end(), extra.begin(), extra.end());
    Child& b = spawn(args);
    auto line = b.waitFor("device ", 20s);
    EXPECT_TRUE(line);
    device_ = line ? line->substr(7) : std::string();
    EXPECT_TRUE(b.waitFor("broadcasting 1", 20s));
    return b;
  }
  void expectListening(Child& client) {
    auto line = client.waitFor("listening ", 20s);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "listening " + device_ + " 1");
  }
  static std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string device_;
};

}  // namespace

TEST_F(AssistantRelayConcurrent, HundredFramesArriveByteIdenticalAtTwoClients) {
  startAssistant();
  const int kFrames = 100;
  Child& b = broadcaster(kFrames, {"--width", "63", "--height", "17"});
  Child& c1 = camClient("First", device_, "file:" + (root_ / "c1.raw").string());
  Child& c2 = camClient("Second", device_, "file:" + (root_ / "c2.raw").string());
  expectListening(c1);
  expectListening(c2);
  b.write("go\n");
  for (int i = 0; i < kFrames; ++i) {
    auto line = b.waitFor("sent ", 30s);
    ASSERT_TRUE(line) << "frame " << i;
    std::istringstream in(*line);
    std::string word;
    int index = -1, status = -1;
    in >> word >> index >> status;
    EXPECT_EQ(index, i);
    EXPECT_EQ(status, 1) << "both clients took frame " << i;
  }
  ASSERT_TRUE(c1.waitFor("frame 100 ", 30s));
  ASSERT_TRUE(c2.waitFor("frame 100 ", 30s));

  // BGR24 63 x 17: lines padded to 192 bytes.
  const size_t frameSize = VideoFormat(PixelFormatBGR24, 63, 17).size();
  ASSERT_EQ(frameSize, 192u * 17u);
  std::string expected;
  for (int i = 0; i < kFrames; ++i) {
    auto bytes = framePattern(static_cast<uint64_t>(i), frameSize);
    expected.append(bytes.begin(), bytes.end());
  }
  EXPECT_TRUE(readAll(root_ / "c1.raw") == expected) << "first client's frames differ";
  EXPECT_TRUE(readAll(root_ / "c2.raw") == expected) << "second client's frames differ";
}

TEST_F(AssistantRelayConcurrent, KilledBroadcasterIsClearedForClientsAndTheDeviceStays) {
  startAssistant();
  Child& b = broadcaster(0, {"--hold"});
  Child& c1 = camClient("First", device_);
  Child& c2 = camClient("Second", device_);
  expectListening(c1);
  expectListening(c2);
  b.signal(SIGKILL);
  ASSERT_TRUE(b.wait(10s));
  for (Child* c : {&c1, &c2}) {
    auto line = c->waitFor("notice broadcaster " + device_, 20s);
    ASSERT_TRUE(line) << "no broadcaster-cleared notice";
    EXPECT_EQ(*line, "notice broadcaster " + device_ + " ");
  }
  AssistantPeer probe;
  ASSERT_TRUE(probe.registerPeer(true, "Probe"));
  EXPECT_EQ(Message::stringsFromArray(probe.request(Message::devices()).get(Key::kDevices)), std::vector<std::string>{device_});
  EXPECT_EQ(probe.request(Message::deviceRequest(AssistantMessageId::DeviceBroadcasting, device_)).getString(Key::kBroadcaster), "");
  EXPECT_NE(readAll(root_ / "data" / "Tessivo" / "assistantConfig.plist").find("<key>" + device_ + "</key>"), std::string::npos);
  // Both listeners are still on the device; nobody told the assistant otherwise.
  EXPECT_EQ(Message::stringsFromArray(probe.request(Message::deviceRequest(AssistantMessageId::DeviceListeners, device_))
                                          .get(Key::kListeners))
                .size(),
            2u);
}

TEST_F(AssistantRelayConcurrent, StoppedClientCostsOneTimeOutWhileTheOtherKeepsGettingFrames) {
  startAssistant();
  const int kFrames = 6;
  Child& b = broadcaster(kFrames);
  Child& healthy = camClient("Healthy", device_);
  Child& stopped = camClient("Stopped", device_);
  expectListening(healthy);
  expectListening(stopped);
  stopped.signal(SIGSTOP);
  b.write("go\n");
  int refused = 0;
  for (int i = 0; i < kFrames; ++i) {
    auto line = b.waitFor("sent ", 30s);
    ASSERT_TRUE(line) << "the broadcaster was held up at frame " << i;
    std::istringstream in(*line);
    std::string word;
    int index = -1, status = -1, ms = -1;
    in >> word >> index >> status >> ms;
    // A stopped client answers no frame until an unanswered alive query drops it; after that the
    // healthy client alone answers.
    if (status == 0) ++refused;
    // The relay time-out is one second; allow a very slow machine plenty on top.
    EXPECT_LT(ms, 10000) << "frame " << i << " waited " << ms << " ms";
  }
  EXPECT_GE(refused, 1) << "the stopped client never cost a time-out";
  for (int i = 1; i <= kFrames; ++i) ASSERT_TRUE(healthy.waitFor("frame " + std::to_string(i) + " ", 20s)) << i;
  stopped.signal(SIGCONT);
}
