/*
 * Tests audio capture from device to sink, and the microphone settings record. A global
 * environment first gives ALSA a private configuration with a known tone, which the
 * CAudioCaptureMac tests open by name. DevicelessCapture needs no device: its tests push buffers
 * through HandleInputBuffer by hand or use silent mode. In both cases frames arrive at a
 * CollectingSink, where the test waits for them before it checks anything.
 */
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "AudioCaptureMac.h"
#include "MicSettingsMac.h"
#include "vmolog.h"

namespace fs = std::filesystem;

namespace {

// A private ALSA configuration: the system's, plus "tessivo_tone" (the file plugin reading a
// stereo 44.1 kHz 1 kHz tone over the null PCM, listed through its hint) and "default" as null.
class AlsaTestConfig : public testing::Environment {
public:
  // Runs before the first test, so the variable is set before a test makes ALSA load its
  // configuration.
  void SetUp() override {
    char tmpl[] = "/tmp/tessivo-alsa-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream tone(dir / "tone.raw", std::ios::binary);
    for (int i = 0; i < 44100 * 4; ++i) {
      // Four seconds of tone, the right channel at half the left's height. Mixed down to mono the
      // peak is (12000 + 6000) / 2 = 9000, which the tone test expects from the meter.
      const double v = 12000.0 * std::sin(2 * M_PI * 1000.0 * i / 44100.0);
      const int16_t s[2] = {int16_t(v), int16_t(v / 2)};
      tone.write(reinterpret_cast<const char*>(s), sizeof s);
    }
    std::ofstream conf(dir / "asound.conf");
    conf << "pcm.tessivo_tone {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \""
         << (dir / "tone.raw").string() << "\"\n format \"raw\"\n"
         << " hint { show on description \"Tessivo test tone\" }\n}\npcm.!default \"null\"\n";
    // Closing writes out the buffered text, so ALSA will find the whole file.
    conf.close();
    // The system's file comes first in the list, so that the definitions here are applied on top
    // of it.
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + (dir / "asound.conf").string()).c_str(), 1);
  }
  void TearDown() override {
    // Frees ALSA's cached configuration tree.
    snd_config_update_free_global();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Static, so that a test can place its own files in the folder.
  static inline fs::path dir;
};
// Initialised before main, so the environment is registered when the tests start; GoogleTest owns
// and deletes it.
const auto* const gAlsa = testing::AddGlobalTestEnvironment(new AlsaTestConfig);

// Gathers delivered frames under a lock, since they may come from another thread. The tests index
// frames without the lock only after removing the sink or destroying the capture.
class CollectingSink : public IAudioCapture {
public:
  void OnAudioFrame(std::shared_ptr<audioFrame> f) override {
    std::lock_guard<std::mutex> g(lock);
    frames.push_back(f);
    cond.notify_all();
  }
  // Waits for a frame that matches; false if none comes within a generous limit (a failure guard).
  template <typename Pred>
  bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> g(lock);
    // The predicate is checked before the first wait, so frames that came earlier count too.
    return cond.wait_for(g, std::chrono::seconds(10), [&] { return pred(frames); });
  }
  std::mutex lock;
  std::condition_variable cond;
  std::vector<std::shared_ptr<audioFrame>> frames;
};

// The capture base without a device: formats are set, nothing is captured.
class DevicelessCapture : public CAudioCapture {
public:
  DevicelessCapture() : CAudioCapture(true) {}
  // Ends the sink thread while the object is still whole; by the time the base destructor runs,
  // the overrides here are gone.
  ~DevicelessCapture() override { stopSinkThread(); }
  bool GetDefSourceName(std::string& n) override { n = "none"; return true; }
  bool GetSourceName(int, std::string&) override { return false; }
  bool GetSourcesCount(unsigned* c) override { *c = 0; return true; }
  bool InitializeVirtualMic() override { return true; }
  bool Shutdown() override { setInitialised(false); return true; }
  bool SetLevel(float) override { return true; }
  bool GetLevel(float*) override { return true; }
  using CAudioCapture::IsMuted;
  bool IsMuted(bool*) override { return true; }
  bool Mute(bool) override { return true; }
  bool InitializeMic(std::string name) override {
    if (name.empty()) return false;
    // Stereo 16-bit at 44100 Hz: 4 bytes per sample frame, so the tests' 882 frames are 3528 bytes
    // or 20 ms.
    setInitialised(setInputFormat(NewWaveFormat(2, 16, 44100, true)));
    return initialised();
  }
  double ComputeMicBufferUse() override { return 0; }
};

// 2 bytes per sample and 32000 bytes per second.
SpWaveFormat mono16k() { return NewWaveFormat(1, 16, 16000, false); }

TEST(AudioCapture, TonePcmReachesTheSinkAsMono16k) {
  CAudioCaptureMac cap(true);
  ASSERT_TRUE(cap.Initialize("tessivo_tone"));
  SpWaveFormat in = cap.GetInputFormat();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->wFormatTag, 0);
  EXPECT_EQ(in->nChannels, 2);
  EXPECT_EQ(in->nSamplesPerSec, 44100u);
  ASSERT_TRUE(cap.SetOutputFormat(mono16k()));
  CollectingSink sink;
  ASSERT_TRUE(cap.AddSink(&sink));
  ASSERT_TRUE(cap.Start());
  // Fifteen frames of 20 ms are about 0.3 s of tone.
  ASSERT_TRUE(sink.waitFor([](auto& f) { return f.size() >= 15; }));
  cap.RemoveSink(&sink);
  cap.Stop();
  cap.Shutdown();

  std::vector<int16_t> samples;
  uint64_t lastTs = 0;
  for (size_t i = 0; i < 15; ++i) {
    const audioFrame& f = *sink.frames[i];
    // 20 ms at 16 kHz is 320 samples or 640 bytes; the resampler may be off by 8 samples either
    // way.
    EXPECT_NEAR(double(f.length), 640.0, 16.0);
    if (i) {
      EXPECT_GT(f.timestamp, lastTs);
    }
    lastTs = f.timestamp;
    if (i == 0) continue;  // the resampler's start-up
    const auto* s = reinterpret_cast<const int16_t*>(f.data.get());
    samples.insert(samples.end(), s, s + f.length / 2);
  }
  int crossings = 0;
  // A sine changes sign twice per period. The 14 frames kept hold about 4480 samples or 0.28 s, in
  // which 1 kHz gives 560 crossings: 560 / 2 / 0.28 = 1000.
  for (size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  const double hz = crossings / 2.0 / (double(samples.size()) / 16000.0);
  EXPECT_NEAR(hz, 1000.0, 30.0);
  EXPECT_NEAR(cap.GetMicVU(), 9000.0 / 32767.0, 0.03);
}

// The meter serves as the probe here: it stays at 0 until a sink makes the callback resample.
TEST(AudioCapture, CallbackResamplesOnlyForSinks) {
  DevicelessCapture cap;
  ASSERT_TRUE(cap.Initialize("mic"));
  ASSERT_TRUE(cap.SetOutputFormat(mono16k()));
  std::vector<int16_t> period(882 * 2, -16384);
  cap.HandleInputBuffer(reinterpret_cast<uint8_t*>(period.data()), 3528, 1);
  EXPECT_EQ(cap.GetMicVU(), 0.0);  // nothing resampled without a sink
  CollectingSink sink;
  cap.AddSink(&sink);
  cap.HandleInputBuffer(reinterpret_cast<uint8_t*>(period.data()), 3528, 1);
  EXPECT_GT(cap.GetMicVU(), 0.0);
  // A partial period and a null buffer are dropped without reading past them.
  cap.HandleInputBuffer(reinterpret_cast<uint8_t*>(period.data()), 3, 2);
  cap.HandleInputBuffer(nullptr, 3528, 3);
  cap.RemoveSink(&sink);
}

TEST(AudioCapture, ConcurrentSinksStopAndDestruction) {
  // Declared outside the block so that the sinks outlive the capture, which is destroyed with six
  // of them still added.
  CollectingSink sinks[7];
  {
    DevicelessCapture cap;
    EXPECT_FALSE(cap.AddSink(nullptr));
    ASSERT_TRUE(cap.AddSink(&sinks[0]));
    // Adding a sink again succeeds but does not store it twice, as the two removals below show.
    ASSERT_TRUE(cap.AddSink(&sinks[0]));
    ASSERT_TRUE(cap.RemoveSink(&sinks[0]));
    EXPECT_FALSE(cap.RemoveSink(&sinks[0]));  // it was there once only
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(cap.AddSink(&sinks[i]));
    // Six sinks are the limit, and the loop above has used every place.
    EXPECT_FALSE(cap.AddSink(&sinks[6]));

    ASSERT_TRUE(cap.Initialize("mic"));
    ASSERT_TRUE(cap.SetOutputFormat(mono16k()));
    ASSERT_TRUE(cap.Start());
    std::vector<int16_t> period(882 * 2, 100);
    cap.HandleInputBuffer(reinterpret_cast<uint8_t*>(period.data()), 3528, 5);
    ASSERT_TRUE(sinks[5].waitFor([](auto& f) { return !f.empty(); }));
    EXPECT_TRUE(cap.Stop());
    EXPECT_TRUE(cap.IsRunning());  // sinks keep the sink thread
  }
  // One input buffer makes one frame, and the capture's destructor has ended the sink thread, so
  // nothing more can arrive.
  EXPECT_EQ(sinks[0].frames.size(), 1u);
}

TEST(AudioCapture, RefusalsAndVu) {
  DevicelessCapture cap;
  EXPECT_FALSE(cap.Initialize(""));
  std::vector<std::string> logged;
  vmo::logapi::SetSeverityComponent("AudioCapture", vmo::logapi::trace);
  // The callback writes to the local vector, so it has to be removed before that goes out of
  // scope.
  const int id = vmo::logapi::AddRecordSink([&](std::string_view ch, int, std::string_view text) {
    if (ch == "AudioCapture") logged.emplace_back(text);
  });
  EXPECT_FALSE(cap.Start());
  vmo::logapi::RemoveRecordSink(id);
  // Compares the whole text, number included, so changing that log line in Start breaks this test.
  EXPECT_EQ(logged, (std::vector<std::string>{"Start:164 - !m_bInit"}));
  EXPECT_FALSE(cap.MixDesktopAudio(true));
  EXPECT_FALSE(cap.EnableEchoCancelation(true));
  EXPECT_FALSE(cap.GetOutputFormat());

  const int16_t buf[4] = {100, -16384, 2000, 16000};
  cap.ComputeVUMeter(reinterpret_cast<const uint8_t*>(buf), 4, mono16k());
  // The peak goes by magnitude: -16384 outweighs 16000 and gives about 0.5.
  EXPECT_DOUBLE_EQ(cap.GetMicVU(), 16384.0 / 32767.0);
  // && evaluates the check first, so the flag is read after 0.9 has been passed in.
  EXPECT_TRUE(cap.CheckMicBufferOveruse(0.9) == 0.9 && cap.IsBufferUtilizationHigh());
}

TEST(AudioCapture, SilentModeDeliversZeroFramesFromTheFirst) {
  DevicelessCapture cap;
  ASSERT_TRUE(cap.Initialize("mic"));
  cap.SetOutputFormat(mono16k());
  cap.EnableSilentAudio(true);
  CollectingSink sink;
  cap.AddSink(&sink);
  ASSERT_TRUE(cap.Start());
  // Nothing else wakes the sink thread: the frame it queued itself must still be delivered.
  ASSERT_TRUE(sink.waitFor([](auto& f) { return !f.empty(); }));
  cap.RemoveSink(&sink);
  cap.Stop();
  // With its only sink removed, Stop ends the thread, unlike in the test above where sinks remain.
  EXPECT_FALSE(cap.IsRunning());
  const audioFrame& f = *sink.frames[0];
  // One thirtieth of a second: 32000 / 30 is 1066 whole bytes, or 533 samples.
  ASSERT_EQ(f.length, 1066u);
  for (uint32_t i = 0; i < f.length; ++i) ASSERT_EQ(f.data[i], 0);
}

TEST(AudioCapture, DeviceNames) {
  CAudioCaptureMac cap(true);
  std::string def;
  ASSERT_TRUE(cap.GetDefSourceName(def));
  EXPECT_EQ(def, "default");
  unsigned count = 0;
  ASSERT_TRUE(cap.GetSourcesCount(&count));
  std::vector<std::string> names;
  for (unsigned i = 0; i < count; ++i) {
    std::string n;
    ASSERT_TRUE(cap.GetSourceName(int(i), n));
    names.push_back(n);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "tessivo_tone"), names.end());
  // A refused index, one past the end or negative, must leave the caller's string alone.
  std::string past = "unchanged";
  EXPECT_FALSE(cap.GetSourceName(int(count), past));
  EXPECT_FALSE(cap.GetSourceName(-1, past));
  EXPECT_EQ(past, "unchanged");

  // Set through a static method, so the name is not tied to cap and would carry over into later
  // tests.
  CAudioCaptureMac::SetDefaultSourceName("null");
  EXPECT_TRUE(cap.GetDefSourceName(def) && def == "null");
  CAudioCaptureMac::SetDefaultSourceName("");
}

TEST(AudioCapture, OnlyListedNamesOpen) {
  const fs::path stray = AlsaTestConfig::dir / "x";
  // ALSA's file plugin would create this file if the name were opened, so its absence at the end
  // shows that the name was refused before reaching ALSA.
  const std::string fileName = "file:'" + stray.string() + "'";
  const struct {
    std::string name;
    bool opens;
  } cases[] = {{"default", true}, {"tessivo_tone", true}, {"null", true},
               {fileName, false}, {"tessivo_unlisted", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioCaptureMac cap(true);
    EXPECT_EQ(cap.Initialize(c.name), c.opens);
    cap.Shutdown();
  }
  EXPECT_FALSE(fs::exists(stray));
}

TEST(MicSettings, FormatRecord) {
  CMicSettingsMac s;
  s.loadDefaults();
  EXPECT_EQ(s.level(), 1.0);
  EXPECT_FALSE(s.SetMic("x"));
  s.setFormat(2, 8, 44100);
  // The size is in bytes: 2 replaces the 8 bits set above with 16.
  s.SetSampleSize(2);
  s.SetChannels(1);
  s.SetSamplingFrequency(16000);
  EXPECT_EQ(s.SampleSize(), 2);
  SpWaveFormat f = s.GetAudioFormat();
  EXPECT_EQ(f->wFormatTag, 1);
  EXPECT_EQ(f->wBitsPerSample, 16);
  EXPECT_EQ(f->nChannels, 1);
  EXPECT_EQ(f->nSamplesPerSec, 16000u);
  // One channel of 2 bytes gives 2 per block, and 16000 blocks make 32000 bytes per second.
  EXPECT_EQ(f->nBlockAlign, 2);
  EXPECT_EQ(f->nAvgBytesPerSec, 32000u);
  EXPECT_TRUE(s.areSettingsValid());
}

}  // namespace
