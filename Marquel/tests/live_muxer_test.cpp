/*
 * Checks how a live muxer orders encoded audio and video, drops late video and passes finished
 * packets on. Frames enter through add(), mux() writes the queued ones to a packetizer in time
 * stamp order, and read() hands out the packets that the formatter gave back to the muxer as its
 * receiver. A fake clock makes lateness exact, and a recording packetizer shows what was written.
 * The last test uses the real clock and formatter with encoder, muxer and sender threads running
 * at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "FLVFormater.h"
#include "LiveMuxer.h"
#include "clockUtil.h"

namespace {

std::atomic<uint64_t> gNow{0};
uint64_t fakeNow() { return gNow.load(); }

// type has a meaning for video only; audio entries carry kEncodedKeyFrame as a filler.
struct Calls {
  EncodedFrameType type;
  int64_t ts;
  bool video;
};

// Records the order and time stamps the muxer writes in.
class RecordingPacketizer : public MediaFormatterInterface {
public:
  void addVideoStream(int) override {}
  bool addAudioStream(int&, int&, int&, int&) override { return true; }
  bool setVideoParams(int, int, std::shared_ptr<simpleBuff>, std::shared_ptr<simpleBuff>) override { return true; }
  bool setAudioSpecificParams(unsigned char*, int) override { return true; }
  bool writeAudio(const unsigned char*, int, int64_t ts) override {
    calls.push_back({kEncodedKeyFrame, ts, false});
    return true;
  }
  bool writeVideo(unsigned char*, int, EncodedFrameType type, int64_t ts) override {
    calls.push_back({type, ts, true});
    return true;
  }
  void writeFooter() override {}
  void reset() override {}
  void setStreamingMode(bool) override {}
  bool hasAudio() override { return true; }
  bool hasVideo() override { return true; }
  std::vector<Calls> calls;
};

class Observer : public vmo::DropObserver {
public:
  void onDropStateChanged(bool dropping) override { heard.push_back(dropping); }
  std::vector<bool> heard;
};

class Encoder : public IAVCCodec {
public:
  bool RequestKeyFrame() override {
    ++requests;
    return true;
  }
  std::atomic<int> requests{0};
};

// The tests pass these buffers to add() and do not free them afterwards: the muxer takes them
// over.
simpleVideoBuff* video(int64_t ts, EncodedFrameType type = kEncodedInterFrame) {
  auto* v = new simpleVideoBuff;
  v->data = static_cast<uint8_t*>(std::malloc(4));
  std::memset(v->data, 0, 4);
  v->len = 4;
  v->ts = ts;
  v->type = type;
  return v;
}

simpleAudioBuff* audio(int64_t ts) {
  auto* a = new simpleAudioBuff;
  a->data = static_cast<uint8_t*>(std::malloc(2));
  std::memset(a->data, 0, 2);
  a->len = 2;
  a->ts = ts;
  return a;
}

class LiveMuxerTest : public testing::Test {
protected:
  void SetUp() override { clockUtil::setSource(fakeNow); }
  // A null source brings back the real clock, so the fake one does not carry over into later
  // tests.
  void TearDown() override { clockUtil::setSource(nullptr); }
};

// The order is video 100, audio 100, video 110, audio 120, although audio was added first.
// AudioDelay() is the newest queued audio minus the last written: 160 - 120 = 40.
TEST_F(LiveMuxerTest, InterleavesByTimeStampVideoFirstOnTies) {
  gNow = 100;
  CLiveMuxer m(1000, nullptr, nullptr);
  auto p = std::make_shared<RecordingPacketizer>();
  m.setPacketizer(p);
  m.add(audio(100));
  m.add(audio(120));
  m.add(video(100, kEncodedKeyFrame));
  m.add(video(110));
  EXPECT_EQ(m.AudioDelay(), 0);  // nothing written yet
  ASSERT_TRUE(m.mux());
  ASSERT_EQ(p->calls.size(), 4u);
  EXPECT_TRUE(p->calls[0].video);
  EXPECT_FALSE(p->calls[1].video);
  EXPECT_EQ(p->calls[2].ts, 110);
  EXPECT_EQ(p->calls[3].ts, 120);
  m.add(audio(160));
  EXPECT_EQ(m.AudioDelay(), 40);
  EXPECT_EQ(m.VideoDelay(), 0);
}

// With an allowed delay of 0 and the clock at 1000, 990 is 10 late and starts a dropping period.
// The period ends only with a key frame, even a late one (995), because inter frames depend on the
// frames before them. The observer hears each change, and the encoder gets one key frame request
// per period, not per dropped frame.
TEST_F(LiveMuxerTest, LateVideoIsDroppedUntilAKeyFrame) {
  gNow = 1000;
  Encoder enc;
  Observer obs;
  CLiveMuxer m(0, &enc, &obs);
  auto p = std::make_shared<RecordingPacketizer>();
  m.setPacketizer(p);
  m.add(video(1000));  // on time: kept
  m.mux();
  m.add(video(990));  // late: dropping starts
  m.add(video(1000));  // on time, but dropping goes on until a key frame
  m.add(video(995, kEncodedKeyFrame));  // late key frame ends dropping and is kept
  m.add(video(1000));
  m.mux();
  m.add(video(900));  // a new dropping period
  m.mux();
  m.add(video(2000));  // ahead of the clock: dropping continues only because it is on
  m.add(video(1000, kEncodedKeyFrame));
  m.mux();

  ASSERT_EQ(p->calls.size(), 4u);
  EXPECT_EQ(p->calls[0].ts, 1000);
  EXPECT_EQ(p->calls[1].ts, 995);
  EXPECT_EQ(p->calls[1].type, kEncodedKeyFrame);
  EXPECT_EQ(p->calls[2].ts, 1000);
  EXPECT_EQ(p->calls[3].type, kEncodedKeyFrame);
  EXPECT_EQ(obs.heard, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(enc.requests, 2);
}

// 5000 is 4000 ahead of the clock, so lateness must be a signed value: unsigned, 1000 - 5000 would
// wrap to a huge delay and the frame would be dropped.
TEST_F(LiveMuxerTest, FrameAheadOfTheClockIsKeptAndLateKeyFrameAloneIsSilent) {
  gNow = 1000;
  Observer obs;
  CLiveMuxer m(10, nullptr, &obs);
  auto p = std::make_shared<RecordingPacketizer>();
  m.setPacketizer(p);
  m.add(video(5000));
  m.add(video(500, kEncodedKeyFrame));
  m.mux();
  EXPECT_EQ(p->calls.size(), 2u);
  EXPECT_TRUE(obs.heard.empty());  // dropping was never on
}

TEST_F(LiveMuxerTest, ReadAndNoPacketizer) {
  CLiveMuxer m(100, nullptr, nullptr);
  m.add(audio(1));
  EXPECT_FALSE(m.mux());  // no packetizer: the queue is kept
  // The null entry shows that read() appends to the caller's list instead of replacing it.
  std::list<simpleBuff*> got{nullptr};
  m.read(got);
  EXPECT_EQ(got.size(), 1u);

  auto flv = std::make_shared<FLVFormater>();
  flv->setReceiver(&m);
  int f = 11, r = 0, s = 0, t = 0;
  flv->addAudioStream(f, r, s, t);
  m.setPacketizer(flv);
  ASSERT_TRUE(m.mux());
  m.read(got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.back()->type, 1);
  for (simpleBuff* b : got) delete b;
  std::list<simpleBuff*> again;
  m.read(again);
  EXPECT_TRUE(again.empty());
}

TEST_F(LiveMuxerTest, ConcurrentEncodersMuxerAndSender) {
  clockUtil::setSource(nullptr);
  const int64_t start = int64_t(clockUtil::now());
  CLiveMuxer m(100000, nullptr, nullptr);
  auto flv = std::make_shared<FLVFormater>();
  flv->setReceiver(&m);
  const uint8_t sps[] = {0x67, 0x42, 0xC0, 0x1F}, pps[] = {0x68};
  flv->setVideoParams(640, 480, std::make_shared<simpleBuff>(sps, 4), std::make_shared<simpleBuff>(pps, 1));
  flv->addVideoStream(7);
  int f = 11, r = 0, s = 0, t = 0;
  flv->addAudioStream(f, r, s, t);
  m.setPacketizer(flv);
  // Fix the writer's base time first, so no frame from either encoder falls below it.
  m.add(audio(start - 1));
  m.mux();
  std::list<simpleBuff*> first;
  m.read(first);
  for (simpleBuff* b : first) delete b;

  constexpr int kFrames = 200;
  std::atomic<bool> done{false};
  std::thread videoEnc([&] {
    for (int i = 0; i < kFrames; ++i) m.add(video(start + i, i % 30 ? kEncodedInterFrame : kEncodedKeyFrame));
  });
  std::thread audioEnc([&] {
    for (int i = 0; i < kFrames; ++i) m.add(audio(start + i));
  });
  std::thread muxer([&] {
    while (!done) m.mux();
    // Frames may be added between the loop's last pass and the moment done is seen, so one more
    // pass collects them.
    m.mux();
  });
  size_t packets = 0;
  std::thread sender([&] {
    std::list<simpleBuff*> got;
    while (!done || packets < 2 * kFrames) {
      m.read(got);
      for (simpleBuff* b : got) delete b;
      packets += got.size();
      got.clear();
      if (done && packets >= 2 * kFrames) break;
      std::this_thread::yield();
    }
  });
  videoEnc.join();
  audioEnc.join();
  done = true;
  muxer.join();
  sender.join();
  // i % 30 makes 7 key frames, so up to 7 packets come on top of the 400 frames.
  EXPECT_GE(packets, size_t(2 * kFrames));  // plus one sequence header per key frame that went in order
}

}  // namespace
