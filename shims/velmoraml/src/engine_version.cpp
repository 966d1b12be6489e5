// Version text of the segmentation engine.
#include "engine_version.h"

#include <opencv2/core/version.hpp>

namespace vmo::neuron {

std::string GetEngineVersion() {
  return "Lucivor CPU 1.0.0 (OpenCV " CV_VERSION ", selfie_segmentation 0.1.1675465747)";
}

}  // namespace vmo::neuron
