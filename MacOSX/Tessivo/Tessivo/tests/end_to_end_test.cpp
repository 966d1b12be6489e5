// A listener program arriving at the application's device starts extraction; its frames reach
// the listener composed with the current effect; the listener leaving pauses extraction.
#include "VirtualCamera/TQVirtualCamera.h"
#include "app_fixture.h"
#include "fake_extraction_api.h"
#include "xpc/run_loop.h"

namespace {

using namespace app_test;

class EndToEndTest : public AppFixture {
protected:
  void SetUp() override {
    AppFixture::SetUp();
    loopThread_ = std::thread([this] { mainLoop_.run(); });
  }
  void TearDown() override {
    notices_.reset();
    engine_.reset();
    mainLoop_.stop();
    loopThread_.join();
    AppFixture::TearDown();
  }
  xpc::RunLoop mainLoop_;
  std::thread loopThread_;
  std::shared_ptr<TQVirtualCamera> engine_;
  std::unique_ptr<Zorvid::IpcBridge> notices_;
};

TEST_F(EndToEndTest, ListenerStartsAndPausesExtraction) {
  auto api = std::make_shared<FakeExtractionApi>();
  api->frameInterval = std::chrono::milliseconds(5);
  TQVirtualCamera::Setup setup;
  setup.api = api;
  setup.mainLoop = &mainLoop_;
  engine_ = TQVirtualCamera::create(setup);

  // What the main window does when it loads.
  engine_->addDriverPath(std::string(TESSIVO_BINARY_DIR) + "/share/tessivo");
  auto device = engine_->createWebcam("Tessivo");
  ASSERT_TRUE(device) << engine_->errorMessage();
  engine_->setCurrentDeviceWith(*device);
  engine_->setBlurEffectWith(10);
  engine_->setBackgroundMode(0);
  engine_->startUEWith("Recorded Camera", false);
  engine_->waitForPostedWork();
  EXPECT_EQ(api->creates, 0);  // nobody listens yet

  // The in-process camera plug-in, through which device notices reach the engine.
  notices_ = std::make_unique<Zorvid::IpcBridge>();
  ASSERT_TRUE(notices_->connectService(true));

  const fs::path sink = root_ / "frames.raw";
  auto& client = camClient("Zoom", *device, "file:" + sink.string());
  ASSERT_TRUE(client.waitFor("listening " + *device + " 1", 10s));
  ASSERT_TRUE(client.waitFor("frame 3 ", 10s)) << "no frames reached the listener";
  EXPECT_EQ(api->createOptions.at(0), "-c \"Recorded Camera\" --fps 15 -s 960x540");
  EXPECT_TRUE(engine_->isPlaying());
  EXPECT_EQ(engine_->statusOfCamera(*device), engine_->ipcBridge().portName());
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
  EXPECT_EQ(engine_->statusOfCamera(*device), "");
  EXPECT_EQ(api->framesLent, 0);
  EXPECT_EQ(api->violations, 0);
}

}  // namespace
