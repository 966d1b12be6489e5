// The runner's implementation record: the loaded model wrapper and the latest output.
#pragma once

#include <memory>

#include "VmoML4Mac/DnnSeg.h"
#include "VmoML4Mac/Mobile2DUEMLModelQelvo.h"

namespace vmo::coreml {

class DnnSegImpl {
 public:
  // Finds, unpacks and loads the model of `info`; false leaves `model` empty.
  bool InitModel(const DnnSegInfo* info);

  std::shared_ptr<Mobile2DUEMLModelQelvo> model;
  std::shared_ptr<Mobile2DUEMLModelOutputQelvo> lastOutput;
  bool useExternalInputBuffer = false;
};

}  // namespace vmo::coreml
