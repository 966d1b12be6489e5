// A broadcaster's frames into one device: written into a surface ring made once per frame size,
// sent as FrameReady with the slot, and with the ring's surfaces until the assistant has taken a
// frame of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "xpc/object.h"
#include "xpc/surface_ring.h"

namespace Zorvid {

class FrameRingWriter {
public:
  static constexpr size_t kSlots = 3;
  // Sends a request and puts its reply into `reply` (an object kept from frame to frame).
  using Request = std::function<void(const xpc::Object& message, xpc::Object& reply)>;

  // Copies the frame into the next slot and sends it to `device`; the reply's status, or nothing
  // when no ring could be made. One frame at a time: the slot is not written again before the
  // reply, so concurrent callers wait. After the first frames of a ring nothing is allocated:
  // the message and the reply are kept and only the slot changes.
  std::optional<bool> write(const std::string& device, uint32_t fourcc, int32_t width, int32_t height, const void* bytes,
                            size_t size, const Request& request);

private:
  std::mutex lock_;
  std::unique_ptr<xpc::SurfaceRing> ring_;
  bool delivered_ = false;
  // The FrameReady message without surfaces, built once the assistant has the ring; for `device_`.
  xpc::Object message_;
  bool messageReady_ = false;
  std::string device_;
  xpc::Object reply_;
};

}  // namespace Zorvid
