// AVX-512 forms of the one-pass blurred background's row steps: 32 values a step, the row's last
// values under a mask, so each call does the whole row. Same integer arithmetic as the caller's own
// loops, so the same bytes.
#pragma once

#include <cstdint>

namespace vmo::effects::avx512 {

// True when the processor runs these (AVX-512 F, BW, VL and VBMI, and BMI2).
bool Usable();

// Each returns how many values (or pixels) it did: all of them where Usable() holds, else 0.
int AddBytes(uint16_t* sum, const uint8_t* in, int n);
int SlideBytes(uint16_t* sum, const uint8_t* in, const uint8_t* out, int n);
int BoxRow(uint8_t* boxed, const uint16_t* padded, int n, int box, uint16_t delta, uint16_t mul, int shift);
int GaussianRow(uint16_t* h, const uint8_t* padded, int n, const uint16_t* k, int size);
int GaussianColumn(uint8_t* out, const uint16_t* const* taps, int n, const uint16_t* k, int size, int32_t start);
int ChooseBgr(uint8_t* out, const uint8_t* colour, const uint8_t* blurred, const uint8_t* alpha, int cols);

}  // namespace vmo::effects::avx512
