// Buffer2D: checked allocation and the bounded wait for the producer's ready flag.
#include "data/Buffer2D.h"

#include <string>
#include <thread>

#include "data/BufferTypeElementSize.h"
#include "vmolog.h"

namespace {
// Allocates a two-dimensional buffer after checking its byte size, and makes readers wait until it
// is marked ready. Data returns at once when the flag is set; otherwise it yields, then sleeps in
// short steps, and throws BufferNotReady at the deadline. The wait limit is one atomic value
// shared by all buffers.
vmo::logapi::Logger gBuffer2DLog("velmora_api");
std::atomic<int64_t> gWaitLimitMs{2000};
}  // namespace

int64_t Buffer2D::SizeFor(int64_t width, int64_t height, int32_t type) {
  const int64_t element = BufferTypeElementSize(type);
  if (element <= 0) throw std::invalid_argument("Buffer2D: invalid element type code " + std::to_string(type));
  // Dividing the limit avoids overflow: for width 1000, the height is compared with kMaxBytes /
  // 1000 before anything is multiplied.
  if (width < 0 || height < 0 || (width > 0 && height > kMaxBytes / width) ||
      (width * height > 0 && element > kMaxBytes / (width * height)))
    throw std::invalid_argument("Buffer2D: size " + std::to_string(width) + "x" + std::to_string(height) +
                                " of type " + std::to_string(type) + " is out of range");
  return width * height * element;
}

Buffer2D::Buffer2D(int64_t width, int64_t height, int32_t type)
    : size_(SizeFor(width, height, type)), width_(width), height_(height), type_(type) {
  // The bytes start uninitialised, so the producer must write them. A zero-sized buffer keeps a
  // null pointer.
  if (size_ > 0) data_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size_));
}

Buffer2D::~Buffer2D() = default;

void* Buffer2D::Data() {
  if (IsReady()) return data_.get();
  // Spin briefly (producers usually finish within microseconds), then sleep in short steps.
  for (int i = 0; i < 256; ++i) {
    if (IsReady()) return data_.get();
    std::this_thread::yield();
  }
  // The limit is read once, so changing it does not affect a wait in progress.
  const auto limit = ReadyWaitLimit();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!IsReady()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      VMOLOG(gBuffer2DLog, 4, "Buffer2D: no producer marked the buffer ready within " << limit.count() << " ms");
      throw BufferNotReady("Buffer2D: buffer not ready after " + std::to_string(limit.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return data_.get();
}

std::chrono::milliseconds Buffer2D::ReadyWaitLimit() { return std::chrono::milliseconds(gWaitLimitMs.load()); }

void Buffer2D::SetReadyWaitLimit(std::chrono::milliseconds limit) { gWaitLimitMs.store(limit.count()); }
