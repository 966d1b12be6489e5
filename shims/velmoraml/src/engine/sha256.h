// SHA-256 of a byte range as lower-case hex, for checking model files before they are parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vmo::ml {

std::string Sha256Hex(const uint8_t* data, size_t size);

}  // namespace vmo::ml
