// The camera engine against a stand-in extraction library: options, sizes, effects, the loop,
// pause and stop, and requests that overlap.
#include <fstream>

#include "Services/QQelvoWrapper.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "app_fixture.h"
#include "fake_extraction_api.h"
#include "xpc/run_loop.h"

namespace {

using namespace app_test;

class EngineTest : public AppFixture {
protected:
  void SetUp() override {
    AppFixture::SetUp();
    api_ = std::make_shared<FakeExtractionApi>();
    loopThread_ = std::thread([this] { mainLoop_.run(); });
  }
  void TearDown() override {
    engine_.reset();
    mainLoop_.stop();
    loopThread_.join();
    AppFixture::TearDown();
  }
  TQVirtualCamera& engine(const std::string& model = "Tessivo1,1") {
    TQVirtualCamera::Setup s;
    s.api = api_;
    s.mainLoop = &mainLoop_;
    s.machineModel = model;
    engine_ = TQVirtualCamera::create(s);
    return *engine_;
  }
  // Opens a camera while nothing listens, as a listener arriving would.
  void open(const std::string& camera) {
    engine_->createUEWith(camera);
    engine_->waitForPostedWork();
  }

  std::shared_ptr<FakeExtractionApi> api_;
  xpc::RunLoop mainLoop_;
  std::thread loopThread_;
  std::shared_ptr<TQVirtualCamera> engine_;
};

TEST(TQVirtualCameraOptions, OptionStringTable) {
  struct Case {
    std::string name;
    uint64_t fps;
    bool is3D;
    int w, h;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"HD Pro Webcam C920", 15, false, 960, 540, "-c \"HD Pro Webcam C920\" --fps 15 -s 960x540"},
      // Blanks stay inside the quotes; a double quote cannot close them and add options.
      {"My \"Best\" Cam -d /tmp/x", 30, false, 640, 480, "-c \"My Best Cam -d /tmp/x\" --fps 30 -s 640x480"},
      {"Cam\" --output /tmp/o \"", 15, false, 960, 540, "-c \"Cam --output /tmp/o \" --fps 15 -s 960x540"},
      {"Line\nBreak\tTab\x7f", 15, false, 960, 540, "-c \"LineBreakTab\" --fps 15 -s 960x540"},
      {"Microsoft Kinect", 15, true, 0, 0, "-c \"Microsoft Kinect\" --fps 15"},
      {"", 5, false, 960, 540, "-c \"\" --fps 5 -s 960x540"},
  };
  for (const auto& c : cases) EXPECT_EQ(TQVirtualCamera::optionString(c.name, c.fps, c.is3D, c.w, c.h), c.expected) << c.name;
}

TEST(TQVirtualCameraOptions, RecordingPathIsOneQuotedWordOrRefused) {
  EXPECT_EQ(TQVirtualCamera::recordingOptionString("/home/a b/rec.h5", 15), "-d \"/home/a b/rec.h5\" --fps 15");
  auto engine = TQVirtualCamera::create({});
  EXPECT_TRUE(engine->setRecordingPath("/tmp/with space.h5"));
  for (const char* bad : {"/tmp/x\" --output /tmp/o \"", "/tmp/line\nbreak", "/tmp/del\x7f"}) {
    EXPECT_FALSE(engine->setRecordingPath(bad)) << bad;
    EXPECT_EQ(engine->recordingPath(), "/tmp/with space.h5");
  }
  EXPECT_TRUE(engine->setRecordingPath(""));
  EXPECT_EQ(engine->recordingPath(), "");
}

TEST(TQVirtualCameraOptions, ListenerToAppName) {
  EXPECT_EQ(TQVirtualCamera::listenerToAppName("com.velmorainc.cmio.Zorvid.Client_Zoom_3"), "Zoom");
  EXPECT_EQ(TQVirtualCamera::listenerToAppName("com.velmorainc.cmio.Zorvid.Client_My_App_3"), "My");
  EXPECT_EQ(TQVirtualCamera::listenerToAppName("NoPrefix"), "NoPrefix");
  EXPECT_EQ(TQVirtualCamera::listenerToAppName(""), "");
  EXPECT_EQ(TQVirtualCamera::defaultStream("video/x-raw"), 0);
  EXPECT_EQ(TQVirtualCamera::defaultStream("audio/x-raw"), -1);
}

TEST(TQVirtualCameraOptions, WebcamFormats) {
  const auto f = TQVirtualCamera::webcamFormats();
  ASSERT_EQ(f.size(), 15u);
  EXPECT_EQ(f.front(), Zorvid::VideoFormat(Zorvid::PixelFormatYUY2, 640, 480, {Zorvid::Fraction(30, 1)}));
  EXPECT_EQ(f[1].width(), 960);
  EXPECT_EQ(f[1].height(), 650);
  EXPECT_EQ(f.back(), Zorvid::VideoFormat(Zorvid::PixelFormatBGR24, 1280, 720, {Zorvid::Fraction(30, 1)}));
}

TEST_F(EngineTest, SizeFollowsMachineAndCameraKind) {
  struct Case {
    std::string model, camera;
    bool is3D;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"MacBook9,1", "FaceTime Camera (Built-in)", false, "-c \"FaceTime Camera (Built-in)\" --fps 15 -s 640x480"},
      {"MacBookPro11,1", "FaceTime Camera (Built-in)", false, "-c \"FaceTime Camera (Built-in)\" --fps 15 -s 960x540"},
      {"MacBook9,1", "Logitech BRIO", false, "-c \"Logitech BRIO\" --fps 15 -s 960x540"},
      {"MacBook9,1", "Microsoft Kinect", true, "-c \"Microsoft Kinect\" --fps 15"},
  };
  for (const auto& c : cases) {
    api_ = std::make_shared<FakeExtractionApi>();
    api_->createFailures = 2;  // record the options only
    engine(c.model);
    engine_->startUEWith("Other", c.is3D);  // nobody listens: only the kind and name are kept
    open(c.camera);
    ASSERT_FALSE(api_->createOptions.empty());
    EXPECT_EQ(api_->createOptions[0], c.expected) << c.model << " " << c.camera;
    engine_.reset();
  }
}

TEST_F(EngineTest, EffectFromSettings) {
  fs::create_directories(root_ / "img");
  std::ofstream(root_ / "img/bg.png") << "png";
  struct Case {
    int mode;
    double level;
    std::string path;
    bool image;
    int32_t kernel;
    double sigma;
  };
  const std::vector<Case> cases = {
      {0, 0, "", false, 5, 5.0},
      {0, 10, "", false, 15, 15.0},
      {2, 2.9, "", false, 7, 7.9},
      {1, 10, (root_ / "img/missing.png").string(), false, 15, 15.0},
      {1, 10, (root_ / "img").string(), false, 15, 15.0},  // a folder is no image
      {1, 10, (root_ / "img/bg.png").string(), true, 0, 0},
  };
  engine();
  // No mode chosen yet: no effect.
  engine_->setBlurEffectWith(3);
  engine_->setBackgroundMode(-1);
  EXPECT_TRUE(api_->effects().empty());
  for (const auto& c : cases) {
    engine_->setBlurEffectWith(c.level);
    engine_->setBackgroundWithPath(c.path);
    engine_->setBackgroundMode(c.mode);
    const auto& e = api_->effects().back();
    EXPECT_EQ(e.image, c.image) << c.mode << " " << c.path;
    if (c.image) {
      EXPECT_EQ(e.path, c.path);
    } else {
      EXPECT_EQ(e.kernel, c.kernel);
      EXPECT_DOUBLE_EQ(e.sigmaX, c.sigma);
      EXPECT_EQ(e.sigmaY, 0.0);
      EXPECT_EQ(e.factor, 1.0f);
    }
  }
  // Each replaced effect destroyed once; the current one lives.
  for (size_t i = 0; i + 1 < api_->effects().size(); ++i) EXPECT_EQ(api_->effects()[i].destroyed, 1) << i;
  EXPECT_EQ(api_->effects().back().destroyed, 0);
  engine_.reset();
  EXPECT_EQ(api_->effects().back().destroyed, 1);
  EXPECT_EQ(api_->violations, 0);
}

// A picture that does not decode never leaves the engine without an effect, which would publish the
// camera picture as it is: the effect in use stays, and without one the background is blurred.
TEST_F(EngineTest, UndecodableBackgroundKeepsTheEffectOrBlurs) {
  fs::create_directories(root_ / "img");
  std::ofstream(root_ / "img" / "broken.png") << "not a picture";
  const std::string broken = (root_ / "img" / "broken.png").string();
  engine();
  api_->refuseImages = true;
  engine_->setBlurEffectWith(10);
  engine_->setBackgroundWithPath(broken);
  engine_->setBackgroundMode(1);
  ASSERT_EQ(api_->effects().size(), 1u);
  EXPECT_FALSE(api_->effects().back().image);
  EXPECT_EQ(api_->effects().back().kernel, 15);

  engine_->setBackgroundMode(1);  // again, with a blur in use: it stays
  ASSERT_EQ(api_->effects().size(), 1u);
  EXPECT_EQ(api_->effects().back().destroyed, 0);
}

TEST_F(EngineTest, OpenFailsTwiceThenCallsBackOnMainThread) {
  engine();
  api_->createFailures = 2;
  std::atomic<int> called{0};
  std::atomic<bool> onMain{false};
  const auto mainId = loopThread_.get_id();
  engine_->setOpenCameraFailCallback([&] {
    onMain = std::this_thread::get_id() == mainId;
    ++called;
  });
  open("Cam");
  ASSERT_TRUE(eventually([&] { return called == 1; }));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(api_->creates, 2);
  EXPECT_FALSE(engine_->isPlaying());
  // Retry: the same camera again, and now it opens.
  engine_->retryOpenCamera();
  ASSERT_TRUE(eventually([&] { return engine_->isPlaying() && api_->framesOut > 0; }));
  EXPECT_EQ(api_->creates, 3);
  EXPECT_EQ(api_->capFps, std::vector<int32_t>{15});
}

// A camera or recording whose every frame fails: the loop asks once more, learns why, ends and
// says so once; the engine is left as after any loop, so a stop still completes.
TEST_F(EngineTest, EveryFrameFailingEndsTheLoopAndCallsBackOnceOnMainThread) {
  engine();
  api_->failure = "DepthProcess: depth must be a plane of type CV_16SC1";
  std::atomic<int> called{0};
  std::atomic<bool> onMain{false};
  std::string reason;
  std::mutex reasonMutex;
  const auto mainId = loopThread_.get_id();
  engine_->setFramesFailCallback([&](const std::string& why) {
    onMain = std::this_thread::get_id() == mainId;
    std::lock_guard lk(reasonMutex);
    reason = why;
    ++called;
  });
  open("Cam");
  ASSERT_TRUE(eventually([&] { return called == 1 && !engine_->isPlaying(); }));
  EXPECT_TRUE(onMain);
  {
    std::lock_guard lk(reasonMutex);
    EXPECT_EQ(reason, api_->failure);
  }
  EXPECT_EQ(api_->failedAnswers, 1);
  EXPECT_EQ(api_->framesOut, 0);

  std::atomic<int> stopped{0};
  engine_->stopUE([&] { ++stopped; });
  ASSERT_TRUE(eventually([&] { return stopped == 1; }));
  EXPECT_EQ(api_->destroys, 1);
  EXPECT_EQ(called, 1);
  EXPECT_EQ(api_->violations, 0);
}

// The last reference can go in a job on the engine's own loop thread (here the open failure's
// call-back lets it go): that thread then ends by itself instead of waiting for itself.
TEST_F(EngineTest, LastReferenceGoingOnItsOwnLoopThread) {
  TQVirtualCamera::Setup s;
  s.api = api_;
  s.machineModel = "Tessivo1,1";
  auto owner = TQVirtualCamera::create(s);
  api_->createFailures = 2;
  std::atomic<bool> asked{false}, gone{false};
  owner->setOpenCameraFailCallback([&] {
    ASSERT_TRUE(eventually([&] { return asked.load(); }));
    owner.reset();
    gone = true;
  });
  owner->createUEWith("Cam");
  asked = true;
  ASSERT_TRUE(eventually([&] { return gone.load(); }));
  EXPECT_EQ(api_->creates, 2);
}

TEST_F(EngineTest, SameCameraResetsOtherCameraRecreates) {
  engine();
  api_->frameInterval = std::chrono::milliseconds(2);
  open("A");
  ASSERT_TRUE(eventually([&] { return api_->framesOut > 2; }));
  engine_->createUEWith("A");
  ASSERT_TRUE(eventually([&] { return api_->resets == 1 && engine_->isPlaying(); }));
  EXPECT_EQ(api_->creates, 1);
  // A failed reset falls back to a new extractor.
  api_->resetResult = 1;
  engine_->createUEWith("A");
  ASSERT_TRUE(eventually([&] { return api_->creates == 2 && engine_->isPlaying(); }));
  EXPECT_EQ(api_->destroys, 1);
  engine_->createUEWith("B");
  ASSERT_TRUE(eventually([&] { return api_->creates == 3 && engine_->isPlaying(); }));
  EXPECT_EQ(api_->destroys, 2);
  EXPECT_EQ(api_->createOptions.back(), "-c \"B\" --fps 15 -s 960x540");
  EXPECT_EQ(engine_->curCameraName(), "B");

  // Rate: unchanged does nothing; a new one reaches the running extractor at once.
  engine_->setFps(15);
  EXPECT_EQ(api_->capFps.size(), 3u);
  engine_->setFps(30);
  EXPECT_EQ(api_->capFps.back(), 30);
  EXPECT_EQ(api_->violations, 0);
}

TEST_F(EngineTest, StartWithCurrentOrWhileNobodyListens) {
  engine();
  // Nobody listens and nothing runs: nothing opens, but the choice is kept for the next listener.
  engine_->startUEWith("Chosen", false);
  engine_->waitForPostedWork();
  EXPECT_EQ(api_->creates, 0);
  EXPECT_EQ(engine_->curCameraName(), "Chosen");
  // The current camera again changes nothing, even with another depth flag.
  engine_->startUEWith("Chosen", true);
  EXPECT_FALSE(engine_->is3DCamera());
  // A listener arriving opens it.
  engine_->connectListenerAdded("/tessivo/video0", "com.velmorainc.cmio.Zorvid.Client_Zoom_1");
  ASSERT_TRUE(eventually([&] { return api_->creates == 1; }));
  EXPECT_EQ(api_->createOptions[0], "-c \"Chosen\" --fps 15 -s 960x540");
  EXPECT_EQ(QQelvoWrapper::openRecords().count("Zoom"), 1u);
  QQelvoWrapper::removeSystemMetrictWithAppName("Zoom");
}

TEST_F(EngineTest, ListenerBeforeAnyCameraOnlyOpensTheRecord) {
  engine();
  engine_->connectListenerAdded("/tessivo/video0", "com.velmorainc.cmio.Zorvid.Client_Meet_2");
  engine_->waitForPostedWork();
  EXPECT_EQ(api_->creates, 0);
  EXPECT_EQ(QQelvoWrapper::openRecords().count("Meet"), 1u);
  QQelvoWrapper::removeSystemMetrictWithAppName("Meet");
}

TEST_F(EngineTest, StopCompletionRunsOnceWithOrWithoutALoopConcurrent) {
  engine();
  // Idle: the completion still runs, once.
  std::atomic<int> idleDone{0};
  engine_->stopUE([&] { ++idleDone; });
  ASSERT_TRUE(eventually([&] { return idleDone == 1; }));

  // Running: the completion runs after the extractor is gone.
  api_->frameInterval = std::chrono::milliseconds(1);
  open("Cam");
  ASSERT_TRUE(eventually([&] { return api_->framesOut > 3; }));
  std::atomic<int> done{0};
  std::atomic<bool> extractorGone{false};
  engine_->stopUE([&] {
    extractorGone = !api_->live();
    ++done;
  });
  ASSERT_TRUE(eventually([&] { return done == 1; }));
  EXPECT_TRUE(extractorGone);
  EXPECT_FALSE(engine_->isPlaying());
  EXPECT_EQ(api_->destroys, 1);
  EXPECT_EQ(api_->framesLent, 0);
  // A pause before the stop: both run, in order, once each.
  open("Cam");
  ASSERT_TRUE(eventually([&] { return engine_->isPlaying(); }));
  std::vector<int> order;
  std::mutex mu;
  engine_->pause([&] {
    std::lock_guard lk(mu);
    order.push_back(1);
  });
  engine_->stopUE([&] {
    std::lock_guard lk(mu);
    order.push_back(2);
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return order.size() == 2;
  }));
  engine_->waitForPostedWork();
  std::lock_guard lk(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(idleDone, 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(api_->violations, 0);
}

// The open request has run and its loop is already going when the caller asks to wait: the wait
// is for the request, never for the end of that loop.
TEST_F(EngineTest, RequestWaitConcurrentWithTheLoopItStarted) {
  engine();
  api_->frameInterval = std::chrono::milliseconds(1);
  engine_->createUEWith("Cam");
  ASSERT_TRUE(eventually([&] { return api_->framesOut > 0; }));
  engine_->waitForPostedWork();
  EXPECT_TRUE(engine_->isPlaying());
  std::atomic<int> done{0};
  engine_->stopUE([&] { ++done; });
  engine_->waitForPostedWork();
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(api_->live());
}

TEST_F(EngineTest, ShowBackgroundPublishesTheCameraPicture) {
  engine();
  api_->frameInterval = std::chrono::milliseconds(1);
  engine_->setBackgroundMode(0);
  open("Cam");
  ASSERT_TRUE(eventually([&] { return api_->applies > 2; }));
  engine_->setShowBackground(true);
  const int before = api_->unsegmented;
  ASSERT_TRUE(eventually([&] { return api_->unsegmented > before + 2; }));
  engine_->stopUE({});
  ASSERT_TRUE(eventually([&] { return !api_->live(); }));
}

// The loop composes with the current effect while the interface swaps it many times.
TEST_F(EngineTest, EffectSwapConcurrentWithLoop) {
  engine();
  // A camera's pace: the wait for a frame happens outside the engine lock, as with the library.
  api_->frameInterval = std::chrono::microseconds(200);
  engine_->setBackgroundMode(0);
  open("Cam");
  ASSERT_TRUE(eventually([&] { return api_->applies > 0; }));
  for (int i = 0; i < 300; ++i) {
    engine_->setBlurEffectWith(i % 20);
    engine_->setBackgroundMode(i % 3 == 0 ? 2 : 0);
    if (i % 50 == 0) engine_->setShowBackground(i % 100 == 0);
  }
  engine_->setShowBackground(false);
  const int applied = api_->applies;
  ASSERT_TRUE(eventually([&] { return api_->applies > applied + 5; }));
  std::atomic<int> done{0};
  engine_->stopUE([&] { ++done; });
  ASSERT_TRUE(eventually([&] { return done == 1; }));
  const size_t n = api_->effects().size();
  ASSERT_EQ(n, 301u);
  for (size_t i = 0; i + 1 < n; ++i) ASSERT_EQ(api_->effects()[i].destroyed, 1) << i;
  EXPECT_EQ(api_->effects().back().destroyed, 0);
  EXPECT_EQ(api_->violations, 0);
  EXPECT_EQ(done, 1);
}

// Listener notices, camera choices and stops from several threads at once: the extractor is
// never touched by two of them together and no frame is left lent.
TEST_F(EngineTest, OverlappingRequestsConcurrent) {
  engine();
  api_->frameInterval = std::chrono::microseconds(300);
  std::vector<std::thread> threads;
  std::atomic<int> stops{0}, issued{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        switch ((i + t) % 4) {
          case 0: engine_->createUEWith(i % 2 ? "A" : "B"); break;
          case 1: engine_->connectListenerAdded("/tessivo/video0", "com.velmorainc.cmio.Zorvid.Client_X_1"); break;
          case 2:
            ++issued;
            engine_->stopUE([&] { ++stops; });
            break;
          default: engine_->setFps(10 + i % 3); break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::atomic<bool> last{false};
  engine_->stopUE([&] { last = true; });
  ASSERT_TRUE(eventually([&] { return last.load(); }, 20s));
  EXPECT_EQ(stops, issued);  // every stop's completion ran, once
  EXPECT_FALSE(api_->live());
  EXPECT_EQ(api_->framesLent, 0);
  EXPECT_EQ(api_->violations, 0);
  QQelvoWrapper::removeSystemMetrictWithAppName("X");
}

}  // namespace
