// Element size in bytes of a named buffer's element type code.
#pragma once

#include <cstdint>

// Codes 0, 2..10 give 1, 4, 1, 1, 2, 1, 3, 6, 12, 8; a code above 1000 gives code - 1000;
// code 1, codes 11..1000 and negative codes are invalid and give -1.
int64_t BufferTypeElementSize(int type);
