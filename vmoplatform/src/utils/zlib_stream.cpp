// zlib streams through libdeflate, whose zlib reader checks the header and the Adler-32 trailer itself.
#include "utils/zlib_stream.h"

#include <libdeflate.h>

#include <memory>

namespace vmo {

uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size) { return libdeflate_adler32(adler, data, size); }

bool InflateZlibStream(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
  // One decompressor per thread, made on its first stream: no allocation per chunk.
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local std::unique_ptr<libdeflate_decompressor, Free> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  // Without a place for the actual size, a stream that fills less than outSize is refused too.
  return libdeflate_zlib_decompress(decompressor.get(), in, inSize, out, outSize, nullptr) == LIBDEFLATE_SUCCESS;
}

}  // namespace vmo
