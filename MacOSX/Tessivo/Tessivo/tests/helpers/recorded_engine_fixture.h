// The camera engine as the main window loads it (the device, the blur of level 10, a camera or a
// recording), with its main loop on a thread of its own.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VirtualCamera/IpcBridge.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "app_fixture.h"
#include "colour_recording.h"
#include "xpc/run_loop.h"

namespace app_test {

class RecordedEngineFixture : public AppFixture {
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
  // What the main window does when it loads: the device, the blur of level 10 and the camera.
  std::string loadWindow(std::shared_ptr<tq::ExtractionApi> api, const std::string& recording = "") {
    TQVirtualCamera::Setup setup;
    setup.api = std::move(api);
    setup.mainLoop = &mainLoop_;
    engine_ = TQVirtualCamera::create(setup);
    engine_->addDriverPath(std::string(TESSIVO_BINARY_DIR) + "/share/tessivo");
    auto device = engine_->createWebcam("Tessivo");
    EXPECT_TRUE(device) << engine_->errorMessage();
    if (!device) return "";
    EXPECT_TRUE(engine_->setRecordingPath(recording));
    engine_->setCurrentDeviceWith(*device);
    engine_->setBlurEffectWith(10);
    engine_->setBackgroundMode(0);
    engine_->startUEWith("Recorded Camera", false);
    engine_->waitForPostedWork();
    // The in-process camera plug-in, through which device notices reach the engine.
    notices_ = std::make_unique<Zorvid::IpcBridge>();
    EXPECT_TRUE(notices_->connectService(true));
    return *device;
  }

  xpc::RunLoop mainLoop_;
  std::thread loopThread_;
  std::shared_ptr<TQVirtualCamera> engine_;
  std::unique_ptr<Zorvid::IpcBridge> notices_;
};

}  // namespace app_test
