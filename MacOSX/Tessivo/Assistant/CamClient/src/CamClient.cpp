// The listener peer.
#include "CamClient.h"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "AssistantMessages.h"
#include "xpc/notification_center.h"
#include "xpc/surface.h"
#include "xpc/surface_ring.h"
#include "zorvid/frame_fit.h"
#include "zorvid/logger.h"

namespace Zorvid {

using xpc::Object;

// The handlers capture this, so the object must stay at one address while messages can arrive.
// Both are set before connect() can register the peer, so the first message already finds its
// handler.
CamClient::CamClient(std::string appName, std::string serviceName) : appName_(std::move(appName)), peer_(std::move(serviceName)) {
  peer_.setMessageHandler([this](const Object& m, xpc::Connection& port) { onMessage(m, port); });
  peer_.setErrorHandler([](const std::string& description) { Logger::log("ERROR: ", description); });
}

CamClient::~CamClient() { disconnect(); }

// sinkLock_ is also held around consume(), so on return no frame is still being handed to the old
// sink. That sink is destroyed under the lock; its destructor must not call a method that takes
// it.
void CamClient::setSink(std::unique_ptr<FrameSink> sink) {
  std::lock_guard lk(sinkLock_);
  sink_ = std::move(sink);
}

void CamClient::setEventObserver(EventObserver observer) {
  auto shared = observer ? std::make_shared<const EventObserver>(std::move(observer)) : nullptr;
  std::lock_guard lk(observerLock_);
  observer_ = std::move(shared);
}

void CamClient::setInterruptionHandler(std::function<void()> handler) { peer_.setInterruptionHandler(std::move(handler)); }

bool CamClient::connect() {
  {
    // Rings belong to the assistant that named them.
    std::lock_guard lk(ringLock_);
    rings_.clear();
  }
  // ringLock_ is released by now, so a frame that arrives while registering can look up its ring
  // in onFrame().
  return peer_.registerPeer(true, appName_);
}

void CamClient::disconnect() { peer_.unregisterPeer(); }

std::vector<std::string> CamClient::devices() {
  Object r = peer_.request(Message::devices());
  // Anything but a dictionary gives an empty list, so a caller sees a failed request and an
  // assistant without cameras alike.
  return r.isDictionary() ? Message::stringsFromArray(r.get(Key::kDevices)) : std::vector<std::string>();
}

std::string CamClient::broadcaster(const std::string& device) {
  Object r = peer_.request(Message::deviceRequest(AssistantMessageId::DeviceBroadcasting, device));
  return r.isDictionary() ? r.getString(Key::kBroadcaster) : std::string();
}

bool CamClient::addListener(const std::string& device) {
  const std::string port = peer_.portName();
  if (port.empty()) return false;
  if (!Message::replyStatus(peer_.request(Message::listenerChange(true, device, port)))) return false;
  std::lock_guard lk(sinkLock_);
  // Offered only once the assistant has accepted the listener. The lock keeps setSink() from
  // replacing the sink between the test and the offer. An empty format list does not change the
  // result.
  if (sink_ && sink_->wantsFormats()) sink_->offerFormats(formats(device));
  return true;
}

std::vector<VideoFormat> CamClient::formats(const std::string& device) {
  Object r = peer_.request(Message::deviceRequest(AssistantMessageId::DeviceFormats, device));
  std::vector<VideoFormat> out;
  if (!r.isDictionary()) return out;
  for (const WireFormat& f : Message::formatsFromArray(r.get(Key::kFormats))) {
    const Fraction rate(f.fps);
    // A rate with a zero or negative part leaves the format in the list with no rate, instead of
    // dropping it.
    out.emplace_back(f.fourcc, f.width, f.height, rate.num() > 0 && rate.den() > 0 ? std::vector<Fraction>{rate} : std::vector<Fraction>{});
  }
  return out;
}

bool CamClient::removeListener(const std::string& device) {
  const std::string port = peer_.portName();
  if (port.empty()) return false;
  return Message::replyStatus(peer_.request(Message::listenerChange(false, device, port)));
}

// The pointer is copied under the lock and called outside it. The observer may thus replace itself
// through setEventObserver(), and the copy keeps the one being called alive until it returns.
void CamClient::emit(const std::string& line) {
  std::shared_ptr<const EventObserver> o;
  {
    std::lock_guard lk(observerLock_);
    o = observer_;
  }
  if (o) (*o)(line);
}

void CamClient::refuseFrame(const std::string& device, const std::string& why) {
  logFrameRefusal(device, why);
  emit("badframe " + device + " " + why);
}

namespace {

void appendNumber(std::string& s, uint64_t v) {
  // The largest uint64_t has 20 digits, so to_chars cannot run out of room and its error code
  // needs no test.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  s.append(digits, r.ptr);
}

}  // namespace

CamClient::FrameCopy::FrameCopy(size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  bytes_ = static_cast<uint8_t*>(p);
  size_ = size;
}

CamClient::FrameCopy::~FrameCopy() {
  if (bytes_) ::munmap(bytes_, size_);
}

// Hands out the copies in turn, so the room returned is the one used longest ago and the frames
// the sink still reads stay untouched. The caller must hold frameLock_, which guards copies_ and
// nextCopy_, and must not hold sinkLock_, which is taken here.
uint8_t* CamClient::copyRoom(size_t size) {
  size_t held = 0;
  {
    std::lock_guard lk(sinkLock_);
    if (sink_) held = sink_->framesStillRead(size);
  }
  // Never fewer copies than before: an earlier sink may still read from them. All are made at
  // once, so only a larger frame or a sink that holds more allocates.
  const size_t count = std::max(copies_.size(), held + 1);
  if (copies_.size() < count || copies_.front().size() < size) {
    std::vector<FrameCopy> made;
    made.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      // With one copy present and a sink still reading two frames, count is 3: three new copies
      // are made and given out as 0, 1, 2, 0. None is smaller than the old ones, so a stream that
      // switches between large and small frames does not allocate each time.
      made.emplace_back(std::max(size, copies_.empty() ? size_t(0) : copies_.front().size()));
      // The old copies stay in place on failure, and a later frame can try again.
      if (!made.back().data()) return nullptr;
    }
    copies_ = std::move(made);
    nextCopy_ = 0;
  }
  uint8_t* room = copies_[nextCopy_].data();
  nextCopy_ = (nextCopy_ + 1) % copies_.size();
  return room;
}

void CamClient::onFrame(const Object& message, xpc::Connection& port) {
  const std::string& device = message.get(Key::kDevice).asString();
  // Held to the end of the method, past consume() and emit(): frame points into copies_, and
  // reply_ and line_ are reused by the next frame.
  std::lock_guard frameLk(frameLock_);
  std::string why;
  std::unique_ptr<xpc::Surface> single;
  VideoFormat format;
  uint8_t* frame = nullptr;
  bool copied = false;
  {
    // Held over the copy: a ring dropped meanwhile would take the mapping along.
    std::lock_guard lk(ringLock_);
    const auto slot = rings_.lookupFrame(message.get(Key::kFrame), single, &why);
    // The frame takes the surface's format. Its layout must fit the surface before anything is
    // allocated: the sender names the size, and a frame larger than its memory is refused.
    format = VideoFormat(slot.pixelFormat, slot.width, slot.height);
    if (slot.bytes) why = frameFitProblem(format, slot.allocSize);
    if (slot.bytes && why.empty()) {
      frame = copyRoom(format.size());
      if (frame) std::memcpy(frame, slot.bytes, format.size());
      else why = "no memory for the frame";
      copied = frame != nullptr;
      // Late enough (stopped past the relay's time-out) that the broadcaster wrote the slot again.
      if (copied && !slot.intact()) {
        // Tested after memcpy, since an earlier test would miss a write made during it.
        copied = false;
        why = "the ring slot was written again while it was copied";
      }
    }
  }
  single.reset();
  reply_.makeReplyTo(message);
  reply_.set(Key::kStatus, Object::boolean(copied));
  // A refused frame is answered too, with a false status, but is neither counted nor given to the
  // sink.
  if (!copied) {
    port.send(reply_);
    refuseFrame(device, why);
    return;
  }
  const size_t size = format.size();
  // Answer first: the broadcaster's frame rate waits on this reply, not on our sink.
  port.send(reply_);
  const uint64_t n = ++frames_;
  bool consumed = true;
  {
    std::lock_guard lk(sinkLock_);
    // A sink that returns false does not undo the reply or the count; it only marks the event
    // line.
    if (sink_) consumed = sink_->consume(device, format, frame, size);
  }
  // "frame N DEVICE FORMAT WxH BYTES[ sink-failed]"
  line_.assign("frame ");
  appendNumber(line_, n);
  line_.append(" ").append(device).append(" ");
  line_.append(VideoFormat::stringFromFourcc(format.fourcc()));
  line_.append(" ");
  appendNumber(line_, static_cast<uint64_t>(format.width()));
  line_.append("x");
  appendNumber(line_, static_cast<uint64_t>(format.height()));
  line_.append(" ");
  appendNumber(line_, size);
  if (!consumed) line_.append(" sink-failed");
  // The observer gets line_ itself, which the next frame overwrites, so it must copy what it wants
  // to keep.
  emit(line_);
}

void CamClient::onMessage(const Object& message, xpc::Connection& port) {
  using Id = AssistantMessageId;
  const auto id = static_cast<Id>(Message::id(message));
  const std::string& device = message.get(Key::kDevice).asString();
  auto& center = xpc::NotificationCenter::defaultCenter();
  switch (id) {
    case Id::FrameReady: onFrame(message, port); return;
    case Id::DeviceCreate: emit("notice deviceCreate " + device); return;
    case Id::DeviceDestroy: emit("notice deviceDestroy " + device); return;
    case Id::DeviceListenerAdd:
    case Id::DeviceListenerRemove: {
      const bool add = id == Id::DeviceListenerAdd;
      const std::string listener = message.getString(Key::kListener);
      emit(std::string("notice ") + (add ? "listenerAdd " : "listenerRemove ") + device + " " + listener);
      center.post(add ? "kListenerAdd" : "listenerRemove", std::vector<std::string>{device, listener});
      return;
    }
    case Id::DeviceSetBroadcasting:
      emit("notice broadcaster " + device + " " + message.getString(Key::kBroadcaster));
      return;
    case Id::DeviceSetMirroring:
      emit("notice mirroring " + device + " " + std::to_string(message.getBool(Key::kHMirror)) + " " +
           std::to_string(message.getBool(Key::kVMirror)));
      return;
    case Id::DeviceSetScaling: {
      // Only the low 32 bits count, read as signed: 4294967295 becomes -1. The event line shows
      // -1, while the notification carries it as uint64_t, 18446744073709551615.
      const int64_t v = static_cast<int32_t>(message.getInt64(Key::kScaling));
      emit("notice scaling " + device + " " + std::to_string(v));
      center.post("scaling", std::pair<std::string, uint64_t>(device, static_cast<uint64_t>(v)));
      return;
    }
    case Id::DeviceSetAspectRatio: {
      const int64_t v = static_cast<int32_t>(message.getInt64(Key::kAspect));
      emit("notice aspectRatio " + device + " " + std::to_string(v));
      center.post("aspectRatio", std::pair<std::string, uint64_t>(device, static_cast<uint64_t>(v)));
      return;
    }
    case Id::DeviceSetSwapRgb: emit("notice swapRgb " + device + " " + std::to_string(message.getBool(Key::kSwap))); return;
    default: return;  // unknown messages are ignored
  }
}

}  // namespace Zorvid
