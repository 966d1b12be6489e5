// vmo::BufferHelper: slot binding and hand-back.
#include "tools/buffer_helper.h"

#include "utils/platform_report.h"

namespace vmo {

BufferHelper::~BufferHelper() {
  if (manager_ && index_ != kNoSlot) manager_->ReleaseBuffer(index_);
}

void BufferHelper::ConfigBuffer(unsigned index, BufferManagerBase* manager) {
  index_ = index;
  manager_ = manager;
}

void BufferHelper::Release() {
  if (!manager_ || index_ == kNoSlot) {
    PLATFORM_WARNING(
        "You're releasing a buffer without a buffer manager, make sure that this is what you "
        "intended");
    return;
  }
  PrepareRelease();
  BufferManagerBase* manager = manager_;
  const uint32_t index = index_;
  // Unbind before handing back: the pool may bind this buffer to a slot again at once.
  manager_ = nullptr;
  index_ = kNoSlot;
  manager->ReleaseBuffer(index);
}

}  // namespace vmo
