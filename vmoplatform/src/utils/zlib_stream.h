// One zlib stream inflated into a buffer of known size, and the Adler-32 sum, with libdeflate:
// zlib's inflating and its byte-at-a-time sum cost a replayed frame more than its segmentation's
// pre-processing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmo {

// The Adler-32 of `size` bytes continued from `adler` (1 for a fresh sum), as zlib's adler32 gives it.
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size);

// Inflates the zlib stream at `in` (header, deflate data, Adler-32 trailer) into `out`. True only
// when the stream is whole and sound and fills exactly `outSize` bytes, as zlib's uncompress with
// that result size would accept it; bytes after the trailer are ignored as uncompress ignores them.
bool InflateZlibStream(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

}  // namespace vmo
