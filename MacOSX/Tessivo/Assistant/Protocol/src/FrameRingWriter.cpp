// Frames into a surface ring.
#include "FrameRingWriter.h"

#include <cstring>

#include "AssistantMessages.h"

namespace Zorvid {

std::optional<bool> FrameRingWriter::write(const std::string& device, uint32_t fourcc, int32_t width, int32_t height,
                                           const void* bytes, size_t size, const Request& request) {
  std::lock_guard lk(lock_);
  if (!ring_ || !ring_->sameGeometry(fourcc, width, height, size)) {
    ring_ = xpc::SurfaceRing::create(fourcc, width, height, size, kSlots);
    delivered_ = false;
    messageReady_ = false;
    if (!ring_) return std::nullopt;
  }
  const size_t slot = ring_->next();
  // The frame's one copy on its way out; a reader still in this slot sees its stamp change.
  ring_->beginWrite(slot);
  std::memcpy(ring_->slot(slot), bytes, size);
  ring_->endWrite(slot);
  if (!delivered_) {
    // The surfaces travel (as fresh descriptors) until the assistant has them.
    xpc::Object value = ring_->frameValue(slot, true);
    if (value.type() == xpc::Type::Null) return std::nullopt;
    request(Message::frameReady(device, std::move(value)), reply_);
  } else {
    if (!messageReady_ || device != device_) {
      message_ = Message::frameReady(device, ring_->frameValue(slot, false));
      device_ = device;
      messageReady_ = true;
    } else {
      ring_->pointAt(*message_.find(Key::kFrame), slot);
    }
    request(message_, reply_);
  }
  // Not taken (a restarted assistant lacks the surfaces, or a client refused): they go again.
  delivered_ = Message::replyStatus(reply_);
  return delivered_;
}

}  // namespace Zorvid
