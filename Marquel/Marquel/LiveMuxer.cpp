// Late-video dropping and time-stamp interleaving of the live muxer.
#include "LiveMuxer.h"

#include <cstdlib>

#include "clockUtil.h"
#include "simpleBuff.h"
#include "vmolog.h"

namespace {
// Queues encoded audio and video, drops video that has waited too long, and feeds the rest to the
// packetizer in time-stamp order. Finished packets come in through ReceiveMediaPacket and wait
// until read takes them. One lock guards the queues; it is recursive, so a packetizer may deliver
// packets on the same thread while mux still holds it.
vmo::logapi::Logger gLiveMuxerLog("CLiveMuxer");

int64_t delay(int64_t added, int64_t written) {
  if (added == CLiveMuxer::kUnset || written == CLiveMuxer::kUnset) return 0;
  return added - written;
}
}  // namespace

// The bytes are released with free, so they must come from malloc or its relatives, not from new.
simpleAudioBuff::~simpleAudioBuff() { std::free(data); }
simpleVideoBuff::~simpleVideoBuff() { std::free(data); }

CLiveMuxer::CLiveMuxer(uint32_t maxLatencyMs, IAVCCodec* encoder, vmo::DropObserver* observer)
    : maxLatency_(maxLatencyMs), encoder_(encoder), observer_(observer) {}

CLiveMuxer::~CLiveMuxer() = default;

void CLiveMuxer::setPacketizer(std::shared_ptr<MediaFormatterInterface> packetizer) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  packetizer_ = std::move(packetizer);
}

void CLiveMuxer::add(simpleVideoBuff* buffer) {
  if (!buffer) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  video_.emplace_back(buffer);
  lastAddedVideo_ = buffer->ts;
}

void CLiveMuxer::add(simpleAudioBuff* buffer) {
  if (!buffer) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  audio_.emplace_back(buffer);
  lastAddedAudio_ = buffer->ts;
}

// Once a frame is dropped, the inter frames after it lack their reference, so dropping goes on
// until a key frame, even across calls. With a limit of 500 and now at 10000, an inter frame
// stamped 9400 starts dropping, and one stamped 9800 is dropped too although it is only 200 late.
// The key-frame request and the observer call happen once per run, not per frame.
void CLiveMuxer::dropLateVideo(uint64_t now) {
  while (!video_.empty()) {
    const simpleVideoBuff& frame = *video_.front();
    // A frame stamped ahead of the clock is not late.
    const int64_t n = int64_t(now);
    const uint64_t latency = frame.ts < n ? uint64_t(n) - uint64_t(frame.ts) : 0;
    if (latency <= maxLatency_ && !dropping_) return;
    if (frame.type == kEncodedKeyFrame) {
      // A key frame ends dropping, even when it is late itself.
      if (dropping_ && observer_) observer_->onDropStateChanged(false);
      dropping_ = false;
      return;
    }
    VMOLOG(gLiveMuxerLog, 3, "dropping P frame with latency " << latency);
    if (!dropping_) {
      if (encoder_) encoder_->RequestKeyFrame();
      if (observer_) observer_->onDropStateChanged(true);
      dropping_ = true;
    }
    video_.pop_front();
  }
}

bool CLiveMuxer::mux() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!packetizer_) {
    VMOLOG(gLiveMuxerLog, 4, "mux: no packetizer");
    return false;
  }
  dropLateVideo(clockUtil::now());
  while (!audio_.empty() || !video_.empty()) {
    // On equal stamps video goes first. When one queue is empty the other is drained without
    // waiting for it.
    const bool audioFirst = !audio_.empty() && (video_.empty() || video_.front()->ts > audio_.front()->ts);
    if (audioFirst) {
      std::unique_ptr<simpleAudioBuff> a = std::move(audio_.front());
      audio_.pop_front();
      writeAudio(a->data, int(a->len), a->ts);
    } else {
      std::unique_ptr<simpleVideoBuff> v = std::move(video_.front());
      video_.pop_front();
      writeVideo(v->data, int(v->len), v->type, v->ts);
    }
  }
  return true;
}

bool CLiveMuxer::writeVideo(unsigned char* data, int length, EncodedFrameType type, int64_t timeStamp) {
  lastWrittenVideo_ = timeStamp;
  return packetizer_ && packetizer_->writeVideo(data, length, type, timeStamp);
}

bool CLiveMuxer::writeAudio(const unsigned char* data, int length, int64_t timeStamp) {
  lastWrittenAudio_ = timeStamp;
  return packetizer_ && packetizer_->writeAudio(data, length, timeStamp);
}

void CLiveMuxer::ReceiveMediaPacket(simpleBuff* packet) {
  if (!packet) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  packets_.emplace_back(packet);
}

void CLiveMuxer::read(std::list<simpleBuff*>& out) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // The caller now owns these packets and must delete them; clear then removes only the emptied
  // pointers.
  for (auto& p : packets_) out.push_back(p.release());
  packets_.clear();
}

int64_t CLiveMuxer::AudioDelay() const { return delay(lastAddedAudio_, lastWrittenAudio_); }
int64_t CLiveMuxer::VideoDelay() const { return delay(lastAddedVideo_, lastWrittenVideo_); }

void CLiveMuxer::flushAudio() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  audio_.clear();
}

void CLiveMuxer::flushVideo() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  video_.clear();
}

void CLiveMuxer::writeFlush() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  audio_.clear();
  video_.clear();
}

// Forgets the delay bookkeeping and the queued input; packets already finished stay available to
// read.
void CLiveMuxer::Reset() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  lastAddedAudio_ = lastAddedVideo_ = lastWrittenAudio_ = lastWrittenVideo_ = kUnset;
  audio_.clear();
  video_.clear();
}
