// Repacking of a capture session's BGRA picture into packed BGR rows without padding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace avc {
struct SampleBuffer;
}

// Writes width x height x 3 bytes to `out`, from a whole sample or one converted by bands, with
// each row's pixels in reverse order when `mirror` is set. False, nothing written, when the sample
// has no pixels, an unreasonable size or rows shorter than its width, or `capacity` is too small.
bool RepackBgraToBgr(const avc::SampleBuffer& sample, uint8_t* out, size_t capacity, bool mirror = false);
