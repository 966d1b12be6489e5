// Frames into a surface ring.
#include "FrameRingWriter.h"

#include <cstring>

#include "AssistantMessages.h"

namespace Zorvid {

std::optional<xpc::Object> FrameRingWriter::write(const std::string& device, uint32_t fourcc, int32_t width, int32_t height, const void* bytes,
                                   size_t size, const Request& request) {
  std::lock_guard lk(lock_);
  if (!ring_ || !ring_->sameGeometry(fourcc, width, height, size)) {
    ring_ = xpc::SurfaceRing::create(fourcc, width, height, size, kSlots);
    delivered_ = false;
    if (!ring_) return std::nullopt;
  }
  const size_t slot = ring_->next();
  // The frame's one copy on its way out.
  std::memcpy(ring_->slot(slot), bytes, size);
  xpc::Object value = ring_->frameValue(slot, !delivered_);
  if (value.type() == xpc::Type::Null) return std::nullopt;
  xpc::Object reply = request(Message::frameReady(device, std::move(value)));
  // Not taken (a restarted assistant lacks the surfaces, or a client refused): they go again.
  delivered_ = Message::replyStatus(reply);
  return reply;
}

}  // namespace Zorvid
