// Vector forms of the one-pass blurred background's row steps. Each handles values (or pixels) from
// the start of a row and returns how far it got; the caller finishes the row with its own loops. The
// arithmetic is the caller's, so the bytes are the same.
#pragma once

#include <cstdint>

namespace vmo::effects {

struct RowSteps {
  // sum[e] += in[e]
  int (*addBytes)(uint16_t* sum, const uint8_t* in, int n);
  // sum[e] += in[e] - out[e]
  int (*slideBytes)(uint16_t* sum, const uint8_t* in, const uint8_t* out, int n);
  // boxed[e] = ((sum over k < box of padded[e + 3k]) + delta) * mul >> shift
  int (*boxRow)(uint8_t* boxed, const uint16_t* padded, int n, int box, uint16_t delta, uint16_t mul, int shift);
  // h[e] = (sum over j < size of k[j] * padded[e + 3j]) xor 0x8000, in 16 bits
  int (*gaussianRow)(uint16_t* h, const uint8_t* padded, int n, const uint16_t* k, int size);
  // out[e] = saturated (start + sum over i < size of k[i] * int16(taps[i][e])) >> 16
  int (*gaussianColumn)(uint8_t* out, const uint16_t* const* taps, int n, const uint16_t* k, int size, int32_t start);
  // Three-channel pixels: the colour where alpha is not 0, the blur elsewhere.
  int (*chooseBgr)(uint8_t* out, const uint8_t* colour, const uint8_t* blurred, const uint8_t* alpha, int cols);
};

// The filters' sizes as constants for the vector forms, so that the taps' loops unroll into straight
// code with the coefficients in registers; 0 (the caller's own loops) for other sizes.
template <template <int> class Step, typename... Args>
int OfSize(int size, Args&&... args) {
  switch (size) {
    case 1: return Step<1>::Run(args...);
    case 3: return Step<3>::Run(args...);
    case 5: return Step<5>::Run(args...);
    case 7: return Step<7>::Run(args...);
    case 9: return Step<9>::Run(args...);
    case 11: return Step<11>::Run(args...);
    case 13: return Step<13>::Run(args...);
    case 15: return Step<15>::Run(args...);
    default: return 0;
  }
}

// AVX2: 16 values a step. AVX-512 (F, BW, VL, VBMI and BMI2): 32 a step, the row's end under a
// mask, so whole rows. Null where the processor does not run them.
const RowSteps* Avx2Rows();
const RowSteps* Avx512Rows();

}  // namespace vmo::effects
