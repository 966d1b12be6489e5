// DropShadow: a soft dark halo around the extracted user, drawn into the output colour and alpha.
#pragma once

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>

namespace vmo {

class Frame;

// Opacity by the number of user pixels (0..441) in a pixel's 21 x 21 window.
const std::array<uint8_t, 442>& DropShadowTable();

// In place on 8-bit BGR `color` and one-channel `alpha` of the same size: opaque pixels get `hi`,
// the others `lo` raised by the table for the user pixels around them, darkened to match. Counts
// come from the alpha as it was on entry. False (nothing changed) when the planes do not fit.
bool DropShadow(cv::Mat& color, cv::Mat& alpha, uint8_t lo, uint8_t hi);
// On the frame's colorOut and alphaOut.
bool DropShadow(Frame& frame, uint8_t lo, uint8_t hi);

}  // namespace vmo
