// The bridge against a real assistant that it installs and starts itself from a private home.
#include <any>

#include "VirtualCamera/IpcBridge.h"
#include "VirtualCamera/WireFormats.h"
#include "app_fixture.h"
#include "xpc/notification_center.h"

namespace {

using namespace app_test;
using Zorvid::IpcBridge;
using Zorvid::VideoFormat;
using Zorvid::VideoFrame;

// What a bridge's callback lists reported, for waiting on from the test thread.
struct Observed {
  // Guards both vectors below. The callbacks lock it on whatever thread the bridge calls them
  // from, and tests that read events or frames directly lock it too.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  std::vector<VideoFrame> frames;

  // Each notice becomes one string, so a single vector keeps the order across the different
  // callback kinds and a test can compare whole sequences.
  void add(std::string e) {
    std::lock_guard lk(mu);
    events.push_back(std::move(e));
    cv.notify_all();
  }
  // Searches the whole history and consumes nothing: an event that arrived before the call
  // satisfies it at once, and waiting twice for the same text does not wait for a second
  // occurrence; count() tells those apart. False means the limit passed.
  bool waitFor(const std::string& e, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
  }
  size_t count(const std::string& e) {
    std::lock_guard lk(mu);
    return std::count(events.begin(), events.end(), e);
  }
  // The lambdas capture nothing, so they convert to the plain function pointers the bridge takes;
  // this object travels as the user pointer and is cast back inside each one.
  void attach(IpcBridge& b) {
    b.connectServerStateChanged(this, [](void* u, IpcBridge::ServerState s) {
      static_cast<Observed*>(u)->add(s == IpcBridge::Available ? "available" : "unavailable");
    });
    b.connectFrameReady(this, [](void* u, const std::string& device, const VideoFrame& f) {
      auto* o = static_cast<Observed*>(u);
      {
        // The inner block releases the mutex before add() locks it again, since a std::mutex
        // locked twice by one thread deadlocks. The frame is stored before its event is added, so
        // a test woken by "frame <device>" finds it in frames.
        std::lock_guard lk(o->mu);
        o->frames.push_back(f);
      }
      o->add("frame " + device);
    });
    b.connectDeviceAdded(this, [](void* u, const std::string& d) { static_cast<Observed*>(u)->add("added " + d); });
    b.connectDeviceRemoved(this, [](void* u, const std::string& d) { static_cast<Observed*>(u)->add("removed " + d); });
    b.connectListenerAdded(this, [](void* u, const std::string& d, const std::string& l) {
      static_cast<Observed*>(u)->add("listenerAdded " + d + " " + l);
    });
    b.connectListenerRemoved(this, [](void* u, const std::string& d, const std::string& l) {
      static_cast<Observed*>(u)->add("listenerRemoved " + d + " " + l);
    });
    // When a broadcaster leaves, the port name is empty and the text ends in a blank ("broadcaster
    // <device> "), which the tests wait for in exactly that form.
    b.connectBroadcastingChanged(this, [](void* u, const std::string& d, const std::string& p) {
      static_cast<Observed*>(u)->add("broadcaster " + d + " " + p);
    });
    b.connectAspectRatioChanged(this, [](void* u, const std::string& d, Zorvid::AspectRatio a) {
      static_cast<Observed*>(u)->add("aspect " + d + " " + std::to_string(a));
    });
  }
};

const std::vector<VideoFormat> kFormats = {VideoFormat(Zorvid::PixelFormatBGR24, 64, 48, {Zorvid::Fraction(30, 1)})};

class IpcBridgeTest : public AppFixture {
protected:
  // The base goes first because it redirects HOME and the XDG folders; the bridge then sees the
  // private home from its construction on.
  void SetUp() override {
    AppFixture::SetUp();
    server_ = std::make_unique<IpcBridge>();
    server_->setDriverPaths({bundleFolder()});
  }
  // Both bridges go before the base kills the assistants. A bridge still connected would take the
  // kill for an interruption and start the installed assistant again. The client also goes while
  // clientSeen_, its callbacks' user pointer, still exists.
  void TearDown() override {
    client_.reset();
    server_.reset();
    AppFixture::TearDown();
  }
  // A client bridge in this process, the way the application's preview listens.
  IpcBridge& client() {
    // Made at the first call, so tests that never ask for it run with the server bridge alone. The
    // callbacks are attached before connecting, so a notice that follows registration directly is
    // not missed.
    if (!client_) {
      client_ = std::make_unique<IpcBridge>();
      clientSeen_.attach(*client_);
      EXPECT_TRUE(client_->connectService(true));
    }
    return *client_;
  }
  std::unique_ptr<IpcBridge> server_, client_;
  Observed clientSeen_;
};

TEST_F(IpcBridgeTest, ServerNeedsInstallationFirst) {
  // With nothing installed, connecting without a client's flag fails quietly: no error text and no
  // port name, unlike deviceCreate, which does report why it failed.
  EXPECT_FALSE(server_->connectService(false));
  EXPECT_TRUE(server_->errorMessage().empty());
  EXPECT_TRUE(server_->portName().empty());
  // Nothing registered: queries give their failure values.
  EXPECT_TRUE(server_->listDevices().empty());
  EXPECT_FALSE(server_->addListener("/tessivo/video0"));
  // Removing a listener counts as done even when there is no connection, while adding one fails.
  EXPECT_TRUE(server_->removeListener("/tessivo/video0"));
  EXPECT_EQ(server_->broadcaster("/tessivo/video0"), "");
  EXPECT_FALSE(server_->deviceStart("/tessivo/video0", kFormats[0]));
  EXPECT_FALSE(server_->write("/tessivo/video0", VideoFrame(kFormats[0])));
  EXPECT_FALSE(server_->deviceDestroy("/tessivo/video0"));
}

TEST_F(IpcBridgeTest, DriverNotFoundIsTheError) {
  // Drops the folder given in SetUp, so deviceCreate has nothing to install from and returns an
  // empty device name.
  server_->setDriverPaths({});
  EXPECT_EQ(server_->deviceCreate(L"Tessivo", kFormats), "");
  EXPECT_EQ(server_->errorMessage(), L"Driver not found");
  server_->setDriverPaths({L"/a", L"/b"});
  EXPECT_EQ(server_->driverPaths(), (std::vector<std::wstring>{L"/a", L"/b"}));
  EXPECT_EQ(server_->driver(), L"TessivoKit");
}

TEST_F(IpcBridgeTest, CreateInstallsStartsAndDescribes) {
  // The name holds a character outside ASCII, so reading the description back checks the text
  // conversion in both directions.
  const std::string device = server_->deviceCreate(L"Tess\u00e9vo", kFormats);
  // rfind with position 0 is a prefix test; the number after "video" is left open.
  ASSERT_EQ(device.rfind("/tessivo/video", 0), 0u) << std::string(server_->errorMessage().begin(), server_->errorMessage().end());
  EXPECT_TRUE(fs::exists(installedAssistant()));
  EXPECT_EQ(assistantPids().size(), 1u);
  EXPECT_FALSE(server_->portName().empty());
  EXPECT_EQ(server_->listDevices(), std::vector<std::string>{device});
  EXPECT_EQ(server_->description(device), L"Tess\u00e9vo");
  EXPECT_EQ(server_->formats(device), kFormats);
  EXPECT_EQ(server_->broadcaster(device), "");
  EXPECT_EQ(server_->aspectRatioMode(device), Zorvid::AspectRatioStretch);
  server_->setAspectRatio(device, Zorvid::AspectRatioFit);
  EXPECT_EQ(server_->aspectRatioMode(device), Zorvid::AspectRatioFit);
  // The two flags differ, so a swap of the horizontal and vertical values anywhere on the way
  // would show.
  server_->setMirroring(device, true, false);
  EXPECT_TRUE(server_->isHorizontalMirrored(device));
  EXPECT_FALSE(server_->isVerticalMirrored(device));
}

TEST_F(IpcBridgeTest, BroadcastAndFramesReachAClient) {
  const std::string device = server_->deviceCreate(L"Tessivo", kFormats);
  ASSERT_FALSE(device.empty());
  // The client connects before the device starts; otherwise the broadcaster notice below could go
  // out before anyone here listens.
  IpcBridge& c = client();

  // Never started: no frame, and stopping sends nothing.
  EXPECT_FALSE(server_->write(device, VideoFrame(kFormats[0])));
  server_->deviceStop(device);

  EXPECT_TRUE(server_->deviceStart(device, kFormats[0]));
  EXPECT_FALSE(server_->deviceStart(device, kFormats[0]));  // second start: false, nothing sent
  EXPECT_EQ(server_->broadcaster(device), server_->portName());
  ASSERT_TRUE(clientSeen_.waitFor("broadcaster " + device + " " + server_->portName()));
  // Exactly one notice, although deviceStart ran twice: one sent by the refused second start would
  // raise the count to 2.
  EXPECT_EQ(clientSeen_.count("broadcaster " + device + " " + server_->portName()), 1u);

  VideoFrame frame(kFormats[0]);
  // Since 7 is odd, the pattern repeats only after 256 bytes. A row of 64 pixels has 192 bytes,
  // and 192 * 7 leaves 64 modulo 256, so neighbouring rows differ and a shifted or repeated row
  // fails the comparison.
  for (size_t i = 0; i < frame.data().size(); ++i) frame.data()[i] = static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(server_->write(device, frame));
  ASSERT_TRUE(clientSeen_.waitFor("frame " + device));
  {
    std::lock_guard lk(clientSeen_.mu);
    ASSERT_EQ(clientSeen_.frames.size(), 1u);
    EXPECT_EQ(clientSeen_.frames[0].format(), VideoFormat(Zorvid::PixelFormatBGR24, 64, 48));
    EXPECT_EQ(clientSeen_.frames[0].data(), frame.data());
  }

  server_->deviceStop(device);
  EXPECT_EQ(server_->broadcaster(device), "");
  EXPECT_FALSE(server_->write(device, frame));
  ASSERT_TRUE(clientSeen_.waitFor("broadcaster " + device + " "));
  (void)c;
}

TEST_F(IpcBridgeTest, ListenerNoticesPostNotifications) {
  const std::string device = server_->deviceCreate(L"Tessivo", kFormats);
  ASSERT_FALSE(device.empty());
  std::mutex mu;
  std::vector<std::vector<std::string>> posted;
  auto& center = xpc::NotificationCenter::defaultCenter();
  // The notification carries a std::any holding {device, listener port}; any_cast throws if the
  // bridge ever posts another type.
  auto add = center.addObserver("kListenerAdd", [&](const std::string&, const std::any& o) {
    std::lock_guard lk(mu);
    posted.push_back(std::any_cast<std::vector<std::string>>(o));
  });
  auto remove = center.addObserver("listenerRemove", [&](const std::string&, const std::any& o) {
    std::lock_guard lk(mu);
    posted.push_back(std::any_cast<std::vector<std::string>>(o));
  });

  IpcBridge& c = client();
  ASSERT_TRUE(c.addListener(device));
  const std::string me = c.portName();
  ASSERT_TRUE(clientSeen_.waitFor("listenerAdded " + device + " " + me));
  EXPECT_EQ(c.listeners(device), std::vector<std::string>{me});
  EXPECT_TRUE(c.removeListener(device));
  ASSERT_TRUE(clientSeen_.waitFor("listenerRemoved " + device + " " + me));
  // Posted right after the lists ran.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return posted.size() == 2;
  }));
  // The observers capture mu and posted by reference, so they are removed before those locals go
  // out of scope.
  center.removeObserver(add);
  center.removeObserver(remove);
  std::lock_guard lk(mu);
  EXPECT_EQ(posted, (std::vector<std::vector<std::string>>{{device, me}, {device, me}}));
}

TEST_F(IpcBridgeTest, ChangeDescriptionKeepsThePlugin) {
  const std::string device = server_->deviceCreate(L"Tessivo", kFormats);
  ASSERT_FALSE(device.empty());
  EXPECT_FALSE(server_->changeDescription("/tessivo/video999", L"x"));
  // An empty description falls back to the plug-in's own name, as the check on "TessivoKit" shows.
  ASSERT_TRUE(server_->changeDescription(device, L""));
  // The device is looked up again rather than reused by name, so the test does not depend on the
  // change keeping the old path.
  const auto devices = server_->listDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(server_->description(devices[0]), L"TessivoKit");
  EXPECT_EQ(server_->formats(devices[0]), kFormats);
  EXPECT_TRUE(fs::exists(installedBundle()));
}

TEST_F(IpcBridgeTest, DestroyingTheLastDeviceUninstalls) {
  const std::string a = server_->deviceCreate(L"A", kFormats);
  const std::string b = server_->deviceCreate(L"B", kFormats);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_TRUE(server_->destroyAllDevices());
  EXPECT_TRUE(server_->listDevices().empty());
  EXPECT_FALSE(fs::exists(installedBundle()));
  EXPECT_FALSE(fs::exists(unitDir() / "com.velmorainc.cmio.Zorvid.Assistant.service"));
}

TEST_F(IpcBridgeTest, CallbackListsKeepOrderAndRefuseDuplicates) {
  // Static, because lambdas without captures can reach these but not locals of the test. They
  // outlive one run, hence the clear() below.
  static std::mutex mu;
  static std::vector<int> order;
  order.clear();
  auto f1 = [](void* u, IpcBridge::ServerState) {
    std::lock_guard lk(mu);
    order.push_back(*static_cast<int*>(u));
  };
  auto f2 = [](void* u, IpcBridge::ServerState) {
    std::lock_guard lk(mu);
    order.push_back(10 * *static_cast<int*>(u));
  };
  int one = 1, two = 2;
  IpcBridge b;
  b.connectServerStateChanged(&one, f1);
  // After these calls the list should be (one, f1), (two, f1): the repeat and the null function
  // are ignored, and (two, f2) is removed again. A surviving f2 would put 20 into order.
  b.connectServerStateChanged(&one, f1);  // same pair: once
  b.connectServerStateChanged(&two, f2);
  b.connectServerStateChanged(&one, nullptr);
  b.connectServerStateChanged(&two, f1);
  b.disconnectServerStateChanged(&two, f2);
  // Run the list through an interruption: Unavailable, then Available after re-registration.
  const std::string device = server_->deviceCreate(L"Tessivo", kFormats);
  ASSERT_FALSE(device.empty());
  ASSERT_TRUE(b.connectService(true));
  for (pid_t pid : assistantPids()) ::kill(pid, SIGKILL);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    // Two state changes times two callbacks make four entries: 1, 2 for Unavailable and 1, 2 for
    // Available. The exact comparison afterwards also shows that connecting itself reported
    // nothing.
    return order.size() >= 4;
  }));
  std::lock_guard lk(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(IpcBridgeTest, ReRegistersAfterTheAssistantRestarts) {
  Observed seen;
  seen.attach(*server_);
  const std::string device = server_->deviceCreate(L"Tessivo", kFormats);
  ASSERT_FALSE(device.empty());
  ASSERT_TRUE(server_->deviceStart(device, kFormats[0]));
  const std::string before = server_->portName();
  // Checked before the kill, so the events that follow belong to the loss of one known assistant.
  ASSERT_EQ(assistantPids().size(), 1u);
  for (pid_t pid : assistantPids()) ::kill(pid, SIGKILL);
  // The bridge starts the installed assistant again itself and registers under a new name.
  ASSERT_TRUE(seen.waitFor("unavailable"));
  ASSERT_TRUE(seen.waitFor("available"));
  {
    std::lock_guard lk(seen.mu);
    // Exactly these two, in this order: the first registration inside deviceCreate reports no
    // state change.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"unavailable", "available"}));
  }
  // A new assistant process counts its ports from the start again: the name is issued anew.
  EXPECT_EQ(server_->portName().rfind("com.velmorainc.cmio.Zorvid.Server", 0), 0u);
  (void)before;
  // The device survived in the assistant's store.
  EXPECT_EQ(server_->listDevices(), std::vector<std::string>{device});
  // The new assistant has no broadcaster for it: starting again announces the new name, also when
  // nothing stopped the device in between (a listener that came back first keeps it from stopping).
  EXPECT_EQ(server_->broadcaster(device), "");
  // True here means the bridge no longer counts the device as started, though this process never
  // called deviceStop; in the same session a second start would be refused.
  EXPECT_TRUE(server_->deviceStart(device, kFormats[0]));
  EXPECT_EQ(server_->broadcaster(device), server_->portName());
}

}  // namespace
