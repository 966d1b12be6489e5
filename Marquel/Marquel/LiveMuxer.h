// Joins encoded audio and video into one packet stream, dropping video that has become too late.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <list>
#include <memory>
#include <mutex>

#include "DropObserver.h"
#include "IAVCCodec.h"
#include "MediaFormatterInterface.h"
#include "MediaFormatterReceiver.h"

// Encoded audio; the data is a malloc block the record frees. Time stamps are clockUtil milliseconds.
struct simpleAudioBuff {
  simpleAudioBuff() = default;
  simpleAudioBuff(const simpleAudioBuff&) = delete;
  simpleAudioBuff& operator=(const simpleAudioBuff&) = delete;
  ~simpleAudioBuff();
  uint32_t len = 0;
  uint8_t* data = nullptr;
  int64_t ts = 0;
};

struct simpleVideoBuff {
  simpleVideoBuff() = default;
  simpleVideoBuff(const simpleVideoBuff&) = delete;
  simpleVideoBuff& operator=(const simpleVideoBuff&) = delete;
  ~simpleVideoBuff();
  uint32_t len = 0;
  uint8_t* data = nullptr;
  int64_t ts = 0;
  EncodedFrameType type = kEncodedKeyFrame;
};

class CLiveMuxer : public MediaFormatterReceiver {
public:
  static constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();

  CLiveMuxer(uint32_t maxLatencyMs, IAVCCodec* encoder, vmo::DropObserver* observer);
  virtual ~CLiveMuxer();
  CLiveMuxer(const CLiveMuxer&) = delete;
  CLiveMuxer& operator=(const CLiveMuxer&) = delete;

  void setPacketizer(std::shared_ptr<MediaFormatterInterface> packetizer);
  // Take ownership of the buffer (null is ignored).
  void add(simpleVideoBuff* buffer);
  void add(simpleAudioBuff* buffer);
  // Drops late video, then writes every queued buffer in time-stamp order. False, with the
  // queues kept, when no packetizer is set.
  bool mux();
  bool writeVideo(unsigned char* data, int length, EncodedFrameType type, int64_t timeStamp);
  bool writeAudio(const unsigned char* data, int length, int64_t timeStamp);
  void ReceiveMediaPacket(simpleBuff* packet) override;
  // Moves the received packets to the end of `out`; the caller owns them.
  void read(std::list<simpleBuff*>& out);
  int64_t AudioDelay() const;
  int64_t VideoDelay() const;
  void flushAudio();
  void flushVideo();
  void writeFlush();
  void Reset();
  void cancelMuxing() {}

private:
  void dropLateVideo(uint64_t now);

  std::deque<std::unique_ptr<simpleAudioBuff>> audio_;
  std::deque<std::unique_ptr<simpleVideoBuff>> video_;
  mutable std::recursive_mutex lock_;
  std::shared_ptr<MediaFormatterInterface> packetizer_;
  std::atomic<int64_t> lastAddedAudio_{kUnset};
  std::atomic<int64_t> lastAddedVideo_{kUnset};
  std::atomic<int64_t> lastWrittenAudio_{kUnset};
  std::atomic<int64_t> lastWrittenVideo_{kUnset};
  uint32_t maxLatency_;
  bool dropping_ = false;
  IAVCCodec* encoder_;
  vmo::DropObserver* observer_;
  std::list<std::unique_ptr<simpleBuff>> packets_;
};
