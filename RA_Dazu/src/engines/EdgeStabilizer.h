// Alpha edge stabiliser: near the outline, a pixel whose alpha flipped while its colour hardly
// changed takes back its previous value until it has held its new side long enough.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vmo {

// Persistence counters (signed 8-bit, -5..5) at the graph size, all zero.
cv::Mat CreateEdgeStabilizerState(int width, int height);

// All planes at the state's size, rows at any pitch: colours 8-bit BGR, alphas 8-bit (current
// 0/255, changed in place), region plane 32-bit float (only pixels where it is exactly 0 are
// stabilised). Throws std::invalid_argument when a plane's size or type does not fit.
void StabilizeEdges(cv::Mat& state, const cv::Mat& previousColor, const cv::Mat& currentColor,
                    const cv::Mat& previousAlpha, const cv::Mat& currentRegion, cv::Mat& currentAlpha);

}  // namespace vmo
