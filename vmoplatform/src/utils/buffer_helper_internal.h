// Pieces the scalar and vector colour converters share; not part of the library's interface.
#pragma once

namespace vmo::detail {

// Buffers present, sizes positive and even.
bool YuvArgsOk(const void* bgr, const void* y, const void* u, const void* v, int width, int height);
// First byte of the BGR row that becomes output row `row` under the step's direction.
const unsigned char* BgrRow(const unsigned char* bgr, int row, int height, int step);
// Integer formulas for pixels x0 .. width-1 of one row; u and v are null on rows without chroma.
// x0 must be even so that chroma samples fall on even columns.
void BGRToYUV420Row_Int(const unsigned char* bgr, int x0, int width, unsigned char* y, unsigned char* u,
                        unsigned char* v);

}  // namespace vmo::detail
