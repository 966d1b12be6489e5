// The runner: set-up, the two states and inference into the caller's buffer.
#include "VmoML4Mac/DnnSeg.h"

#include "VmoML4Mac/DnnSegImpl.h"

namespace vmo::coreml {

// Every field gets a value, so a field the caller forgets fails cleanly instead of reading garbage.
DnnSegInfo::DnnSegInfo()
    : modelPath(nullptr),
      modelName(nullptr),
      inputTensorName(nullptr),
      outputTensorName(nullptr),
      unzipDir(nullptr),
      reserved(nullptr),
      deleteUnzippedModel(true),
      useExternalInputBuffer(false) {}

DnnSegInfo::~DnnSegInfo() = default;

DnnSeg::DnnSeg() = default;
DnnSeg::~DnnSeg() { Destroy(); }

bool DnnSeg::IsSupported() { return true; }

bool DnnSeg::Initialize(const DnnSegInfo* info) {
  if (!info) return false;
  Destroy();
  try {
    impl_ = std::make_unique<DnnSegImpl>();
    if (!impl_->InitModel(info)) Destroy();
  } catch (...) {
    Destroy();
  }
  return IsReady();
}

void DnnSeg::Destroy() {
  if (!impl_) return;
  // The record releases the wrapper before the last output.
  impl_->model.reset();
  impl_->lastOutput.reset();
  impl_.reset();
}

bool DnnSeg::IsReady() { return impl_ != nullptr; }

int DnnSeg::getInputWidth() { return impl_ ? static_cast<int>(impl_->model->getInputWidth()) : 0; }
int DnnSeg::getInputHeight() { return impl_ ? static_cast<int>(impl_->model->getInputHeight()) : 0; }
int DnnSeg::getNumClasses() { return impl_ ? static_cast<int>(impl_->model->getClassesCount()) : 0; }
void* DnnSeg::getInput() { return impl_ ? impl_->model->getUnsafeInputBuffer() : nullptr; }

void* DnnSeg::getOutput() {
  if (!impl_ || !impl_->lastOutput || !impl_->lastOutput->SemanticPredictions()) return nullptr;
  return impl_->lastOutput->SemanticPredictions()->dataPointer();
}

int DnnSeg::Infer(void* in, int bytesPerRow, void* out) {
  if (!impl_) return -1;
  try {
    if (in && !impl_->model->updateInput(static_cast<float*>(in), bytesPerRow, impl_->useExternalInputBuffer)) return -2;
  } catch (...) {
    return -2;
  }
  try {
    impl_->lastOutput = impl_->model->predict();
  } catch (...) {
    impl_->lastOutput.reset();
  }
  if (!getOutput()) return -3;
  try {
    // The caller's buffer holds the declared count; predict() gave nothing that holds more.
    if (out && !impl_->lastOutput->getOutputAsFloat(static_cast<float*>(out), impl_->model->getOutputCount())) return -4;
  } catch (...) {
    return -4;
  }
  return 0;
}

}  // namespace vmo::coreml
