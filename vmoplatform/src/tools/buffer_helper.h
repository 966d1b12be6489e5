// Buffers that belong to a slot of a pool and give the slot back when released.
#pragma once

#include <cstdint>

namespace vmo {

class BufferHelper;

// The pool a BufferHelper's slot belongs to.
class BufferManagerBase {
public:
  virtual ~BufferManagerBase() = default;
  // Hands out a free buffer of the pool, or null.
  virtual BufferHelper* GetFreeBuffer() = 0;
  // Takes the slot back; a pool serialises its own calls.
  virtual void ReleaseBuffer(uint32_t index) = 0;
};

class BufferHelper {
public:
  static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

  BufferHelper() = default;
  BufferHelper(const BufferHelper&) = delete;
  BufferHelper& operator=(const BufferHelper&) = delete;
  // Gives a slot that is still bound back to its pool (without PrepareRelease).
  virtual ~BufferHelper();

  // Binds the buffer to slot `index` of `manager` (the pool does this when it hands it out).
  void ConfigBuffer(unsigned index, BufferManagerBase* manager);
  void MarkUsed() { used_ = true; }
  void MarkFree() { used_ = false; }
  bool IsUsed() const { return used_; }
  // Resets the buffer (PrepareRelease) and gives its slot back. The binding ends here, so the
  // slot goes back once: a later Release warns and the destructor gives nothing back.
  void Release();

  uint32_t SlotIndex() const { return index_; }

protected:
  // A derived buffer resets itself here before its slot goes back.
  virtual void PrepareRelease() {}

private:
  bool used_ = false;
  uint32_t index_ = kNoSlot;
  BufferManagerBase* manager_ = nullptr;
};

}  // namespace vmo
