// FindSizedBuffer: looks a named buffer up and checks that it holds the plane its reader expects before anyone reads it.
#pragma once

#include <cstdint>

class UE_Buffer;
class UE_Data;

// The buffer of the set under the name, holding width x height elements of elementBytes each. A
// missing name raises the set's lookup error; no set, or a buffer of another size, throws
// std::invalid_argument whose text starts with `who`.
UE_Buffer* FindSizedBuffer(UE_Data* set, const char* name, int64_t width, int64_t height, int64_t elementBytes,
                           const char* who);
