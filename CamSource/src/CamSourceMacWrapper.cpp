// Wrapper around the capture object: creation per opening, forwarding, the name as wide text.
#include "CamSourceMacWrapper.h"

#include <cwchar>

#include "CamSourceMacImpl.h"
#include "utils/utf8.h"
#include "vmolog.h"

namespace {
vmo::logapi::Logger gMacWrapperLog("CamSourceMacWrapper");
constexpr size_t kMaxWrapperNameChars = 256;
}  // namespace

CamSourceMacWrapper::CamSourceMacWrapper() = default;
// Defaulted here, where CamSourceMacImpl is a complete type: the header only forward-declares it,
// and unique_ptr cannot delete an incomplete type.
CamSourceMacWrapper::~CamSourceMacWrapper() = default;

bool CamSourceMacWrapper::openCamera(const std::wstring& name, int height) {
  impl_.reset();  // one camera at a time: the old session stops before the new one opens
  impl_ = std::make_unique<CamSourceMacImpl>();
  // The new object starts unmirrored, so the remembered choice is handed over before the camera
  // opens and already holds for its first picture.
  impl_->setMirror(mirror_);
  VMOLOG(gMacWrapperLog, 2, "CamSourceMacWrapper start with " << vmo::text::EncodeUtf8(name.substr(0, kMaxWrapperNameChars)));
  // The sense is inverted here: the capture object reports success, this method failure. After a
  // failure impl_ stays set, so later calls still reach the new object.
  return !impl_->openCameraWithName(name, height);
}

bool CamSourceMacWrapper::start() { return impl_ && impl_->start(); }

void CamSourceMacWrapper::stop() {
  if (impl_) impl_->stop();
}

bool CamSourceMacWrapper::getFrame(PictureSnapshot& out) {
  if (!impl_) {
    out = PictureSnapshot();
    return false;
  }
  return impl_->getFrame(out);
}

int CamSourceMacWrapper::getName(wchar_t* buffer, int length) {
  if (!buffer || length < 1) return -1;
  std::wstring name = vmo::text::DecodeUtf8(impl_ ? impl_->getCameraName() : std::string(), kMaxWrapperNameChars);
  if (name.empty()) name = L"MacCamera";
  // Leaves room for the terminator: with length 5, "MacCamera" becomes "MacC", and the copy below
  // writes 4 + 1 characters.
  if (name.size() >= size_t(length)) name.resize(size_t(length) - 1);
  std::wmemcpy(buffer, name.c_str(), name.size() + 1);
  return 0;
}

void CamSourceMacWrapper::setMirror(bool mirror) {
  mirror_ = mirror;
  if (impl_) impl_->setMirror(mirror);
}

int CamSourceMacWrapper::width() const { return impl_ ? impl_->width() : 0; }
int CamSourceMacWrapper::height() const { return impl_ ? impl_->height() : 0; }
