// Version text of the segmentation engine (engine, inference back end and model package).
#pragma once

#include <string>

namespace vmo::neuron {

std::string GetEngineVersion();

}  // namespace vmo::neuron
