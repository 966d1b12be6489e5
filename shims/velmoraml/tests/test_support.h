// Paths and small helpers shared by the engine's tests.
#pragma once

#include <string>

#include <opencv2/imgcodecs.hpp>

namespace vmo::ml::test {

inline std::string ModelDir() { return TESSIVO_BINARY_DIR "/share/tessivo/models"; }
inline std::string DataPath(const std::string& name) { return TESSIVO_SOURCE_DIR "/shims/velmoraml/tests/data/" + name; }
// The 512x512 colour portrait (BGR).
inline cv::Mat Astronaut() { return cv::imread(DataPath("astronaut.jpg"), cv::IMREAD_COLOR); }

}  // namespace vmo::ml::test
