// The sixteen-wide forms of the network's elementwise kernels against the forms the loader picks,
// to the bit, where they run: lengths around the vector steps, values past the sigmoid's clamps,
// NaNs and infinities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/conv_kernels.h"

namespace vmo::ml {
namespace {

bool wideFormsRun() { return kernels::V3ClonesRun() && kernels::Avx512Runs(); }

std::vector<float> values(size_t n, cv::RNG& rng, float range) {
  std::vector<float> v(n);
  for (float& x : v) x = static_cast<float>(rng.uniform(-range, range));
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e-40f, 89.0f, -89.0f};
  for (size_t i = 0; i < n; i += 5) v[i] = odd[(i / 5) % 8];
  return v;
}

TEST(WideKernels, SigmoidGivesTheClonesValues) {
  if (!wideFormsRun()) GTEST_SKIP() << "no 512-bit vectors here";
  cv::RNG rng(3);
  for (size_t n : {1, 7, 15, 16, 17, 31, 33, 100, 4096 + 9}) {
    const std::vector<float> in = values(n, rng, 100.0f);
    std::vector<float> want = in, got = in;
    kernels::SigmoidInPlace(want.data(), n);
    kernels::SigmoidInPlaceAvx512(got.data(), n);
    EXPECT_EQ(std::memcmp(want.data(), got.data(), n * sizeof(float)), 0) << n << " values";
  }
}

}  // namespace
}  // namespace vmo::ml
