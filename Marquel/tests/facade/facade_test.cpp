// The engine facade: start-up, broadcast states and the reports reaching the host.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "AppInfoInstance.h"
#include "AppInfoWin.h"
#include "AudioCaptureMac.h"
#include "DorrantLiveProxy.h"
#include "VideoSwitch.h"
#include "FakeLive.h"

namespace {

// Turns the callbacks these tests check into short strings such as "started ev42" and drops the
// others. The lock lets a report arrive on another thread than the one reading.
class RecordingProxy : public DorrantLiveProxy {
public:
  std::mutex lock;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(std::move(e));
  }
  // Empties the log while reading it, so each check sees just the events since the previous one.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock);
    return std::exchange(events, {});
  }
  void UpdateSubtitles(const std::string&) override {}
  void BroadcastStarted(std::string id) override { add("started " + id); }
  void BroadcastEnded() override { add("ended"); }
  void UpdateMicListProxy() override {}
  bool GetLastUeUpdateTime(int64_t*) override { return false; }
  bool UeConnected() override { return false; }
  void UploadProgress(int64_t) override {}
  void UploadSuccess() override {}
  void SaveSuccess() override {}
  void UploadError(std::string) override {}
  void RecordError(std::string) override {}
  void AudioInputError(std::string) override {}
  void BroadcastError(std::string e) override { add("error " + e); }
  void LowBitrateWarning() override {}
  void LowDiskWarning() override {}
  void NoDiskSpaceError(bool) override {}
  void DesktopOverlayOpen() override { add("overlay"); }
  void LowFrameRateWarning() override {}
  void BadAudioWarning(std::string) override {}
  void DummyWarning() override {}
  void DummyFatalError() override {}
  void StopEvent() override {}
};

// A missing screen input also gives false, so a false result alone does not prove that the input
// is registered.
bool screenMuted() {
  CVideoSwitchInputBase* in = nullptr;
  return theApp.getVideoSwitch()->getInput("screen", &in) && in && in->isMuted();
}

// The tests share the one global app, so each must start from an initialised, idle engine and
// leave it stopped and cleaned up.
class FacadeTest : public testing::Test {
protected:
  void SetUp() override {
    // Set before InitMarquel so that the engine starts with the "null" source instead of a real
    // microphone.
    CAudioCaptureMac::SetDefaultSourceName("null");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(theApp.InitMarquel());
    theApp.RegisterCallbackInterface(&proxy);
  }
  void TearDown() override {
    // Stop just returns false when the engine is idle, so this also suits tests that have stopped
    // it themselves.
    theApp.Stop(true);
    vs().removeOutput("live");
    theApp.CleanupMarquel();
    // The app outlives the fixture, so its pointer to proxy must go before proxy does. It is
    // cleared after the cleanup, which leaves a receiver for reports made while stopping.
    theApp.RegisterCallbackInterface(nullptr);
    testing::internal::GetCapturedStdout();
  }
  static CVideoSwitch& vs() { return *static_cast<CVideoSwitch*>(theApp.getVideoSwitch()); }
  RecordingProxy proxy;
};

TEST_F(FacadeTest, TheAccessorsReturnTheAppByDefault) {
  // The casts matter: the app has more than one interface base, and each accessor's pointer has to
  // be compared with the matching base.
  EXPECT_EQ(GetAppInfoInstace(), static_cast<InternalMediaCoreIFace*>(&theApp));
  EXPECT_EQ(getMediaCore(), static_cast<MediaCoreIFace*>(&theApp));
  EXPECT_EQ(&AppInfoWin::GetInstance(), &theApp);
  EXPECT_EQ(AppInfoWin::getFrameRate().num, 30);
  EXPECT_EQ(theApp.GetBeginTrim(), -1);
  EXPECT_EQ(theApp.GetAudioCodecName(), "speex");
  EXPECT_EQ(theApp.UeFps(), 15);
  std::string mic;
  EXPECT_TRUE(theApp.GetCurrentMicName(mic));
  EXPECT_EQ(mic, "null");
}

// Walks states 0 (idle) and 3 (prepared); a running broadcast is 4. Starting needs 3, preparing
// needs 0, and stopping from 3 goes back to 0 without a word to the host, as no broadcast had
// begun.
TEST_F(FacadeTest, StateMachineRefusesOutOfOrderCalls) {
  EXPECT_FALSE(theApp.StartBroadcast(true));
  EXPECT_EQ(theApp.getState(), 0);
  EXPECT_FALSE(theApp.Stop(true));
  EXPECT_TRUE(theApp.PrepareToBroadcast());
  EXPECT_FALSE(theApp.PrepareToBroadcast());
  EXPECT_EQ(theApp.getState(), 3);
  EXPECT_TRUE(theApp.Stop(true));
  EXPECT_EQ(theApp.getState(), 0);
  EXPECT_TRUE(proxy.take().empty());
}

// The switch cannot run without "live": the start is undone entirely.
TEST_F(FacadeTest, FailedStartLeavesNothingRunning) {
  // Preparing still succeeds here; the failure shows only in StartBroadcast, which has to fall
  // back from 3 to 0, stop the microphone and report nothing.
  theApp.SetLiveStreamID("ev1");
  ASSERT_TRUE(theApp.PrepareToBroadcast());
  EXPECT_FALSE(theApp.StartBroadcast(true));
  EXPECT_EQ(theApp.getState(), 0);
  EXPECT_FALSE(theApp.IsBroadcasting());
  EXPECT_FALSE(theApp.getMic()->IsRunning());
  EXPECT_TRUE(proxy.take().empty());
}

TEST_F(FacadeTest, BroadcastStartsAndStopsWithFakeLive) {
  FakeLive live(&vs());
  ASSERT_TRUE(vs().setOutput("live", &live));
  theApp.SetLiveInfo("http://view", "ev42", "chat", "127.0.0.1:1935", "partyline");
  // The address joins the fourth argument, the fifth and the event id with slashes.
  EXPECT_EQ(theApp.GetLiveStreamUrl(), "rtmp://127.0.0.1:1935/partyline/ev42");
  ASSERT_TRUE(theApp.PrepareToBroadcast());
  ASSERT_TRUE(theApp.StartBroadcast(true));
  EXPECT_EQ(theApp.getState(), 4);
  EXPECT_TRUE(theApp.IsBroadcasting());
  EXPECT_FALSE(screenMuted());
  EXPECT_EQ(proxy.take(), std::vector<std::string>{"started ev42"});
  EXPECT_TRUE(theApp.Stop(true));
  EXPECT_EQ(theApp.getState(), 0);
  EXPECT_FALSE(theApp.IsBroadcasting());
  // Stopping clears the stream id, so a later broadcast has to set it again.
  EXPECT_EQ(theApp.GetLiveStreamId(), "");
  EXPECT_EQ(proxy.take(), std::vector<std::string>{"ended"});
}

// Without video the screen input stays registered but muted. The overlay report comes before the
// started one, and comparing whole vectors checks that order.
TEST_F(FacadeTest, StartWithoutVideoMutesScreenAndOpensOverlay) {
  FakeLive live(&vs());
  ASSERT_TRUE(vs().setOutput("live", &live));
  theApp.SetLiveStreamID("e");
  ASSERT_TRUE(theApp.PrepareToBroadcast());
  ASSERT_TRUE(theApp.StartBroadcast(false));
  EXPECT_TRUE(screenMuted());
  EXPECT_EQ(proxy.take(), (std::vector<std::string>{"overlay", "started e"}));
  // A broadcast error in state 4 ends it and reaches the host.
  theApp.BroadcastDisconnected("gone");
  EXPECT_EQ(theApp.getState(), 0);
  EXPECT_FALSE(theApp.IsBroadcasting());
  // No "ended" follows the error, so a host has to take the error itself as the end of the
  // broadcast.
  EXPECT_EQ(proxy.take(), std::vector<std::string>{"error gone"});
}

TEST_F(FacadeTest, CleanupThenInitRegistersScreenAgain) {
  EXPECT_EQ(vs().freePoolSize(), size_t(CVideoSwitch::kPoolFrames));
  // Cleaning up in mid-test is allowed because InitMarquel runs again below, which leaves TearDown
  // an initialised app.
  theApp.CleanupMarquel();
  CVideoSwitchInputBase* in = nullptr;
  EXPECT_FALSE(vs().getInput("screen", &in));
  ASSERT_TRUE(theApp.InitMarquel());
  EXPECT_TRUE(vs().getInput("screen", &in));
  EXPECT_NE(in, nullptr);
  // The switch rebuilds its pool at each start-up rather than growing it.
  EXPECT_EQ(vs().freePoolSize(), size_t(CVideoSwitch::kPoolFrames));
}

// Runs without the fixture, as neither call needs an initialised engine. Empty parts are not
// collapsed: two slashes from the scheme and two separators give the four in the result.
TEST(FacadeFree, StreamUrlKeepsSeparatorsAndTextCopies) {
  AppInfoWin& app = theApp;
  app.SetLiveInfo("", "", "", "", "");
  EXPECT_EQ(app.GetLiveStreamUrl(), "rtmp:////");
  char* out = nullptr;
  // The copy belongs to the caller and is released with delete[].
  tstrToTchar(out, "abc");
  EXPECT_STREQ(out, "abc");
  delete[] out;
}

}  // namespace
