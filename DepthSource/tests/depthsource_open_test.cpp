// Opening the depth camera: sizes and modes, each refused step, the bounded first-frame wait and
// the drivers folder; and the real OpenNI2 with Debian's drivers and no device attached.
#include <cstdlib>

#include "depthsource_test_support.h"

using camtest::LogCapture;
using depthtest::DriverLibrariesMapped;
using depthtest::FakeDevice;
using depthtest::Sensor;
using PF = DepthDevice::PixelFormat;

namespace {

// Checks how DepthSource opens and what it leaves behind when it cannot. Most tests run against a
// fake library that records modes, waits, listeners and shutdowns, and can be told to refuse a
// named step or to stall. Each one opens a camera, compares the result and the log lines, and then
// looks at the fake for anything still held. The last test goes through the plug-in loader to the
// real OpenNI2 with no camera attached.
class DepthSourceOpen : public FakeDevice {};

}  // namespace

TEST_F(DepthSourceOpen, SizesAndTheModesTheyChoose) {
  struct Case {
    int w, h;
    // size is the expected width, or -1 where the opening is refused. {640, 0} expects 640x480
    // since one zero defaults both sides, and {-1, 480} gets the same size without the default log
    // line.
    int result, size;
  } cases[] = {{0, 0, 0, 640}, {640, 0, 0, 640}, {640, 480, 0, 640}, {320, 240, 0, 320},
               {-1, 480, 0, 640}, {1280, 720, -1, -1}, {480, 320, -1, -1}, {640, 240, -1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // A new fake for each case keeps the recorded waits and modes of one case out of the next.
    fake = std::make_shared<FakeOpenNi>();
    LogCapture log("DepthSource");
    auto cam = make();
    EXPECT_EQ(cam->open("", c.w, c.h), c.result);
    EXPECT_EQ(log.has("Using default dimensions of 640x480", 0), c.w == 0 || c.h == 0);
    EXPECT_EQ(log.has("Not supported resolution", 4), c.result != 0);
    if (c.result != 0) {
      // The size is refused before the library is initialised, so there is nothing to shut down.
      EXPECT_EQ(fake->liveInitialisations(), 0);
      continue;
    }
    // Both accepted sizes are 4:3, so 640 gives 480 and 320 gives 240.
    const int h = c.size * 3 / 4;
    EXPECT_TRUE(cam->isEnabled());
    EXPECT_TRUE(cam->isConnected());
    EXPECT_EQ(std::vector<int>({cam->getColorWidth(), cam->getColorHeight(), cam->getDepthWidth(),
                                cam->getDepthHeight()}),
              std::vector<int>({c.size, h, c.size, h}));
    ASSERT_TRUE(fake->mode(Sensor::Depth) && fake->mode(Sensor::Color));
    EXPECT_EQ(fake->mode(Sensor::Depth)->width, c.size);
    EXPECT_EQ(fake->mode(Sensor::Depth)->format, PF::Depth1mm);
    EXPECT_EQ(fake->mode(Sensor::Color)->height, h);
    EXPECT_EQ(fake->mode(Sensor::Color)->format, PF::Rgb888);
    EXPECT_TRUE(fake->closeRange());
    EXPECT_TRUE(fake->registration());
    EXPECT_TRUE(fake->sync());
    EXPECT_TRUE(fake->streaming(Sensor::Depth) && fake->streaming(Sensor::Color));
    EXPECT_EQ(fake->waitTimeouts(), std::vector<int>({3000, 3000}));  // the first frames, bounded
    EXPECT_EQ(cam->getType(), 2);
    EXPECT_EQ(cam->getFamily(), 0);
    EXPECT_TRUE(cam->isCalibrated());
  }
}

// Walks the steps of openDevice in order, refusing one at a time. Cleanup is checked after the
// camera is released, because a failed open leaves its partial state for close to take down.
TEST_F(DepthSourceOpen, EachRefusedStepFailsWithItsLineAndShutsOpenNiDown) {
  struct Case {
    const char* step;
    const char* line;  // null: the step fails without a line of its own
  } cases[] = {
      {"initialize", "OpenNI failed to initialize: Found no valid drivers"},
      {"listener", "Failed to set connect/disconnect callbacks"},
      {"open", "Unable to open device: DeviceOpen using default: no devices found"},
      {"sync", "Unable to enable depth-color sync"},
      {"createDepth", "Unable to create depth stream"},
      {"createColor", "Unable to create color stream"},
      {"setDepthMode", nullptr},
      {"closeRange", "Failed to set close range mode"},
      {"setColorMode", "Failed to set color video mode"},
      {"registration", "Failed to set image registration mode"},
      {"startDepth", "Unable to start depth stream"},
      {"startColor", "Unable to start color stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    fake = std::make_shared<FakeOpenNi>();
    fake->refuse(c.step);
    LogCapture log("DepthSource");
    auto cam = make();
    // Zero sizes log the default dimensions at level 0, which does not add to the level 4 lines
    // counted below.
    EXPECT_EQ(cam->open("", 0, 0), -1);
    if (c.line) {
      EXPECT_TRUE(log.has(c.line, 4));
    }
    const int errors = log.count("", 4);
    // A refused step logs exactly one error. The depth mode logs none, as openDevice passes
    // selectMode a null setFailure for it.
    EXPECT_EQ(errors, c.line ? 1 : 0);
    EXPECT_FALSE(cam->isConnected());
    cam.reset();  // the factory's Destroy
    EXPECT_EQ(fake->liveInitialisations(), 0);
    // A refused initialize never set the flag that close looks at, so no shutdown follows; after
    // any later step there is exactly one.
    EXPECT_EQ(fake->shutdowns(), std::string(c.step) == "initialize" ? 0 : 1);
    EXPECT_EQ(fake->listenerCount(), 0u);
    EXPECT_FALSE(fake->deviceOpen());
    EXPECT_FALSE(fake->streamExists(Sensor::Depth) || fake->streamExists(Sensor::Color));
  }
}

// Depth is chosen before colour, so the colour case needs a fitting depth mode to get that far.
// The empty lists show that a device which lists nothing is still opened.
TEST_F(DepthSourceOpen, ModesThatDoNotFit) {
  const DepthDevice::VideoMode vga{640, 480, PF::Depth1mm, 30}, vgaColour{640, 480, PF::Rgb888, 30};
  struct Case {
    const char* what;
    std::vector<DepthDevice::VideoMode> depth, color;
    const char* line;
  } cases[] = {
      {"depth of another format", {{640, 480, PF::Other, 30}}, {vgaColour}, "Failed to find a supported depth mode"},
      {"colour of another size", {vga}, {{320, 240, PF::Rgb888, 30}}, "Failed to find a supported color mode"},
      {"no modes listed: the streams keep theirs", {}, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake = std::make_shared<FakeOpenNi>();
    fake->setModes(Sensor::Depth, c.depth);
    fake->setModes(Sensor::Color, c.color);
    LogCapture log("DepthSource");
    auto cam = make();
    EXPECT_EQ(cam->open("", 640, 480), c.line ? -1 : 0);
    if (c.line) {
      EXPECT_TRUE(log.has(c.line, 4));
    }
  }
}

TEST_F(DepthSourceOpen, AStalledDeviceGivesUpAfterTheBoundedWait) {
  fake->stall(true);
  LogCapture log("DepthSource");
  auto cam = make();
  EXPECT_EQ(cam->open("", 640, 480), -1);
  // One entry only: the missing colour frame ends the opening before the depth wait begins.
  EXPECT_EQ(fake->waitTimeouts(), std::vector<int>({DepthSource::kFirstFrameTimeoutMs}));
  EXPECT_EQ(DepthSource::kFirstFrameTimeoutMs, 3000);
  EXPECT_TRUE(log.has("No color frame from the device", 4));
  EXPECT_FALSE(cam->isConnected());
  cam.reset();
  EXPECT_EQ(fake->liveInitialisations(), 0);
  EXPECT_EQ(fake->shutdowns(), 1);
}

TEST_F(DepthSourceOpen, OnlyAnExistingAbsoluteDriversFolder) {
  // In turn a missing absolute folder, a relative path and an empty one; each must stop the
  // opening before OpenNI2 is initialised.
  for (const char* folder : {"/nonexistent/OpenNI2/Drivers", "OpenNI2/Drivers", ""}) {
    SCOPED_TRACE(folder);
    LogCapture log("DepthSource");
    auto cam = make(folder);
    EXPECT_EQ(cam->open("", 640, 480), -1);
    EXPECT_TRUE(log.has("Unable to find bundle dir for some reason..", 4));
    EXPECT_EQ(fake->liveInitialisations(), 0);
  }
}

TEST_F(DepthSourceOpen, AnOpenCameraIsNotOpenedTwiceAndACloseAllowsAnother) {
  auto cam = opened(640, 480);
  LogCapture log("DepthSource");
  // Asks for a different size, so the width check below shows that the refused call left the open
  // camera alone.
  EXPECT_EQ(cam->open("", 320, 240), -1);
  EXPECT_TRUE(log.has("Camera is already opened", 4));
  EXPECT_EQ(cam->getColorWidth(), 640);
  cam->close();
  EXPECT_TRUE(log.has("DepthSource::close()", 0));
  EXPECT_FALSE(cam->isEnabled());
  EXPECT_FALSE(cam->isConnected());
  EXPECT_EQ(fake->liveInitialisations(), 0);
  EXPECT_EQ(fake->listenerCount(), 0u);
  // The listener left with the close, so the same object opens again.
  EXPECT_EQ(cam->open("", 320, 240), 0);
  EXPECT_EQ(cam->getColorWidth(), 320);
  EXPECT_EQ(fake->listenerCount(), 1u);
}

// Debian's OpenNI2 and drivers, no depth camera attached.
TEST(DepthSourceOpenNi, WithoutADeviceTheRealPluginOpensNothingAndShutsOpenNiDown) {
  vmo::logapi::SetSeverityComponent("DepthSource", vmo::logapi::trace);
  // The starting point for the later checks: a zero after each case means something only if no
  // driver was loaded beforehand.
  ASSERT_EQ(DriverLibrariesMapped(), 0);
  struct Case {
    int w, h;
    const char* line;
  } cases[] = {{0, 0, "Unable to open device: "}, {1280, 720, "Not supported resolution"}};
  // Only the first case gets as far as asking OpenNI2 for a device; 1280x720 is turned away by the
  // size check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log("DepthSource");
    vmo::CameraDevice device;
    {
      depthtest::LeakCheckPause pause;
      EXPECT_EQ(camtest::OpenThroughLoader(device, 2, L"", c.w, c.h), -1);
    }
    EXPECT_FALSE(device.isConnected());
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    if (c.w == 0) {
      // The default size is logged before any other step of the opening, so it must be the very
      // first line.
      EXPECT_EQ(lines.front().text, "Using default dimensions of 640x480");
      EXPECT_EQ(lines.front().level, 0);
      EXPECT_TRUE(log.has("Unable to open device: DeviceOpen using default: no devices found", 4));
    }
    EXPECT_TRUE(log.has(c.line, 4));
    EXPECT_EQ(DriverLibrariesMapped(), 0);  // shut down again: the drivers are unloaded
  }
  // The variable is set before the size check and the initialisation, and nothing unsets it, so it
  // is still there after both failed openings.
  const char* path = std::getenv("OPENNI2_DRIVERS_PATH");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), TESSIVO_OPENNI2_DRIVERS_DIR);
  EXPECT_EQ(path[0], '/');
}
