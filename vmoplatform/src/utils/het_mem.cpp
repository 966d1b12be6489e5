// HetMem: an implementation object per buffer, storage blocks shared through a counted pointer.
#include "utils/het_mem.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "utils/os.h"
#include "vmolog.h"

namespace vmo {
namespace {

// A handle owns one Impl, which pairs a cv::Mat view with a counted pointer to the storage under
// the pixels. Copying a handle, cutting a sub-view or sharing storage passes on that pointer and
// leaves the pixels in place, while the sized constructor and clone() take a new block. The block
// goes when its last holder lets go. Moving from a handle leaves impl_ null: assignment,
// ShareStorage, empty() and the destructor allow for that, but the plain accessors dereference
// impl_ directly.
vmo::logapi::Logger gHetMemLog("HetMemImplCPU");

// Indexed by HetMem::Format, so the rows must stay in the order of that enum. Rows 4 and 5 share
// CV_8UC4, but row 5 counts the pixel as one channel.
const HetMem::FormatRow kFormats[HetMem::FMT_COUNT] = {
    {CV_8UC1, 1, 1},  {CV_8SC1, 1, 1},  {CV_8SC4, 4, 1},  {CV_8UC3, 3, 1},  {CV_8UC4, 4, 1},
    {CV_8UC4, 1, 1},  {CV_16SC1, 1, 2}, {CV_16SC2, 2, 2}, {CV_16UC1, 1, 2}, {CV_16UC3, 3, 2},
    {CV_16UC4, 4, 2}, {CV_32FC1, 1, 4}, {CV_32FC2, 2, 4}, {CV_32FC3, 3, 4}, {CV_32SC1, 1, 4},
};

}  // namespace

class HetMem::Impl {
public:
  struct ImplMem {
    void* data = nullptr;
    unsigned format = 0;

    ImplMem(uint64_t bytes, unsigned fmt) : format(fmt) {
      data = os::AlignedMalloc(HetMem::kAlignment, static_cast<unsigned long>(bytes));
      if (!data) {
        VMOLOG(gHetMemLog, 5, "Memory allocation for HetMem failed");
        throw std::bad_alloc();
      }
      VMOLOG(gHetMemLog, 0, "aligned malloc: " << data);
    }
    ~ImplMem() {
      VMOLOG(gHetMemLog, 0, "aligned free: " << data);
      os::AlignedFree(data);
    }
    // A copy would hold the same address, and the block would be freed twice.
    ImplMem(const ImplMem&) = delete;
    ImplMem& operator=(const ImplMem&) = delete;
  };

  // Storage of our own (an ImplMem) or another owner's, kept alive while the view is used.
  std::shared_ptr<const void> mem;
  // Kept beside the view because the OpenCV type alone cannot tell FMT_8UC4 from
  // FMT_8UC4_ONE_BYTE.
  unsigned format = 0;
  cv::Mat view;

  Impl() = default;
  Impl(unsigned width, unsigned height, unsigned format) {
    if (format >= HetMem::FMT_COUNT)
      throw std::invalid_argument("HetMem: format index " + std::to_string(format) + " is outside the table");
    const FormatRow& row = kFormats[format];
    // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0. A 1920x1080 FMT_8UC3
    // buffer comes to 6220800 bytes.
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(CV_ELEM_SIZE(row.cvType));
    // The sides are tested apart from the size because cv::Mat takes them as int, and a huge width
    // with height 0 needs no bytes at all.
    if (bytes > HetMem::kMaxBytes || width > INT32_MAX || height > INT32_MAX)
      throw std::length_error("HetMem: " + std::to_string(width) + "x" + std::to_string(height) +
                              " is larger than a buffer may be");
    auto own = std::make_shared<ImplMem>(bytes, format);
    // A Mat built on a given address does not own it, so the view is valid only while mem holds
    // the block.
    view = cv::Mat(static_cast<int>(height), static_cast<int>(width), row.cvType, own->data);
    // The pointer type is erased to const void, but the control block still runs ~ImplMem at the
    // end.
    mem = std::move(own);
    this->format = format;
  }
  Impl(const Impl& other) = default;
  Impl& operator=(const Impl& other) = default;
  Impl(const std::shared_ptr<const void>& m, unsigned f, const cv::Mat& v) : mem(m), format(f), view(v) {}
};

HetMem::HetMem() : impl_(new Impl) {}
HetMem::HetMem(unsigned width, unsigned height, unsigned format) : impl_(new Impl(width, height, format)) {}
// Takes ownership of impl; null gives an empty handle.
HetMem::HetMem(Impl* impl) : impl_(impl ? impl : new Impl) {}
HetMem::HetMem(const HetMem& other) : impl_(new Impl(other.impl_ ? *other.impl_ : Impl())) {}
HetMem::HetMem(HetMem&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }
HetMem::~HetMem() { delete impl_; }

HetMem& HetMem::operator=(const HetMem& other) {
  if (this == &other) return *this;
  // Sharing another buffer once a frame must not cost an allocation: the handle is reused.
  if (impl_ && other.impl_) {
    *impl_ = *other.impl_;
  } else {
    // Built before the old one is deleted, so a failed allocation leaves this handle as it was.
    Impl* fresh = new Impl(other.impl_ ? *other.impl_ : Impl());
    delete impl_;
    impl_ = fresh;
  }
  return *this;
}

HetMem& HetMem::operator=(HetMem&& other) noexcept {
  // The old storage passes to other and lives until that handle is destroyed or assigned again.
  if (this != &other) std::swap(impl_, other.impl_);
  return *this;
}

HetMem HetMem::operator()(int width, int height) const {
  // The parent's row step is kept: a 320x240 view of a 640x480 FMT_8UC1 buffer still has a stride
  // of 640.
  cv::Mat sub = impl_->view(cv::Range(0, height), cv::Range(0, width));
  return HetMem(new Impl(impl_->mem, impl_->format, sub));
}

void HetMem::ShareStorage(std::shared_ptr<const void> owner, const uint8_t* data, unsigned width, unsigned height,
                          unsigned format) {
  // All checks come before the first change, so a refused call leaves the handle untouched.
  if (format >= FMT_COUNT)
    throw std::invalid_argument("HetMem: format index " + std::to_string(format) + " is outside the table");
  if (width > INT32_MAX || height > INT32_MAX || !data || !owner)
    throw std::invalid_argument("HetMem: no storage to share");
  // The handle is reused, so a frame that takes a new picture each time allocates nothing here.
  if (!impl_) impl_ = new Impl;  // a moved-from handle
  // cv::Mat takes only a mutable pointer, so writes through this handle land in the owner's
  // picture.
  impl_->view = cv::Mat(static_cast<int>(height), static_cast<int>(width), kFormats[format].cvType,
                        const_cast<uint8_t*>(data));
  impl_->mem = std::move(owner);
  impl_->format = format;
}

cv::Mat& HetMem::Mat() { return impl_->view; }
const cv::Mat& HetMem::Mat() const { return impl_->view; }
uint8_t* HetMem::ptr() { return impl_->view.data; }
const uint8_t* HetMem::ptr() const { return impl_->view.data; }
uint8_t* HetMem::ptr(int row) { return impl_->view.data + size_t(row) * impl_->view.step[0]; }
const uint8_t* HetMem::ptr(int row) const { return impl_->view.data + size_t(row) * impl_->view.step[0]; }
int HetMem::width() const { return impl_->view.cols; }
int HetMem::height() const { return impl_->view.rows; }
// Storage decides, because the format field of an empty handle is 0, which is also FMT_8UC1.
int HetMem::type() const { return impl_->mem ? static_cast<int>(impl_->format) : -1; }
int HetMem::channels() const { return impl_->mem ? kFormats[impl_->format].channels : 0; }
int HetMem::stride() const {
  if (impl_->view.empty()) return 0;
  // The step is in bytes and is divided by the bytes of one channel: a packed FMT_8UC3 row of 640
  // pixels gives 1920.
  return static_cast<int>(impl_->view.step[0] / impl_->view.elemSize1());
}
bool HetMem::isContinuous() const { return impl_->view.isContinuous(); }
bool HetMem::empty() const { return !impl_ || !impl_->mem || impl_->view.empty(); }

void HetMem::copyTo(HetMem& dst) const { impl_->view.copyTo(dst.impl_->view); }
void HetMem::copyTo(cv::Mat& dst) const { impl_->view.copyTo(dst); }

HetMem HetMem::clone() const {
  if (!impl_->mem) return HetMem();
  HetMem out(static_cast<unsigned>(width()), static_cast<unsigned>(height()), impl_->format);
  impl_->view.copyTo(out.impl_->view);
  return out;
}

const HetMem::FormatRow* HetMem::FormatDesc(int format) {
  return format >= 0 && format < int(FMT_COUNT) ? &kFormats[format] : nullptr;
}

int HetMem::Cv2InternalFormat(int cvType) {
  // The first match wins, so CV_8UC4 gives 4 and never 5.
  for (int i = 0; i < int(FMT_COUNT); ++i)
    if (kFormats[i].cvType == cvType) return i;
  return kNoFormat;
}

int HetMem::AllocateGpuMem() { return 1; }
int HetMem::UpdateMem(UpdateType) { return 1; }

}  // namespace vmo
