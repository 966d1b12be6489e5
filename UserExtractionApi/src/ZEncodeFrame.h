// ZEncodeFrame: fits an extracted frame to the requested key-colour picture size and encodes it.
#pragma once

#include <opencv2/core/types.hpp>

#include <cstdint>

namespace vmo {

class Chromakey;
class Frame;

// The encoder behind the extractor's key-colour function, with the engine's output size given.
// A smaller request is a centred crop (other aspect ratio) or a bilinear resize (same ratio).
// Returns 0 when the planes were written; -1 when the request exceeds the output size (with the
// line on standard output), when the frame's output planes do not have the output size, or when
// the encoder refuses the size.
int ZEncodeFrame(const Chromakey& key, const Frame& frame, cv::Size engineOutput, uint8_t* y, uint8_t* u,
                 uint8_t* v, int width, int height);

}  // namespace vmo
