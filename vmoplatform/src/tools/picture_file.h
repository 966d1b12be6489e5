// Reading a picture file from elsewhere: the header's size is checked before anything is decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vmo::PictureFile {

// Largest picture decoded: 8192 x 8192 pixels, far beyond any camera this system serves.
constexpr uint64_t kMaxPixels = uint64_t(8192) * 8192;
// Largest file read.
constexpr uint64_t kMaxFileBytes = uint64_t(256) << 20;

// Size from the header of a PNG, JPEG, BMP, WebP or PNM picture held in `bytes`; false for other
// formats and for a header too short or damaged to say.
bool HeaderSize(const std::vector<uint8_t>& bytes, uint64_t& width, uint64_t& height);

// Reads the regular file at `path` (without blocking on a FIFO), checks the size its header claims
// against kMaxPixels and decodes exactly the bytes it checked with cv::imdecode and `flags`. An
// empty picture on refusal, with the reason in `why`.
cv::Mat Read(const std::string& path, int flags, std::string* why = nullptr);

}  // namespace vmo::PictureFile
