// One-pass blurred-background composition: box filter, Gaussian and the colour/blur choice per row band.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

namespace vmo::effects {

struct RowSteps;

// Reproduces, byte for byte, the image library's normalised box filter followed by its 8-bit
// Gaussian (both with reflect-101 borders), then picks the colour where alpha is not 0 and the blur
// elsewhere. The rounding of both filters is read back from the library once, and the whole chain is
// checked against it on a probe picture: usable() is false when anything differs or the sizes are
// beyond the integer ranges used, and the caller then runs the library's filters itself.
class BlurComposer {
public:
  // The row steps' vector forms; the baseline's own loops finish what a form leaves of a row.
  enum class Rows { Baseline, Avx2, Avx512 };
  // The widest form this processor runs; a wider one asked for is narrowed to it.
  static Rows Widest();

  BlurComposer(int boxSize, int gaussSize, double sigmaX, double sigmaY, Rows rows = Widest());
  BlurComposer(const BlurComposer&) = delete;
  BlurComposer& operator=(const BlurComposer&) = delete;

  bool usable() const { return usable_; }
  // Borders reflect once only: the picture must be larger than both filters together.
  bool fits(int width, int height) const;
  // color 8UC3, alpha 8UC1, picture 8UC3 or 8UC4, all of one size for which fits() holds. A
  // four-channel picture takes alpha where it is not 0, else 255.
  void compose(const cv::Mat& color, const cv::Mat& alpha, cv::Mat& picture);

  // Largest box and Gaussian sizes the single pass takes (window sums stay within 16 bits).
  static constexpr int kMaxSize = 15;

private:
  bool prepare(double sigmaX, double sigmaY);
  bool matchesLibrary(double sigmaX, double sigmaY);
  void band(const cv::Mat& color, const cv::Mat& alpha, cv::Mat& picture, int r0, int r1, uint8_t* scratch,
            uint64_t* rowBlocks) const;
  size_t scratchBytes(int cols) const;

  int box_;
  int gauss_;
  bool usable_ = false;
  const RowSteps* steps_ = nullptr;  // the vector form of the row steps, null for the baseline's loops
  // Box rounding: out = ((sum + divDelta) * divMul) >> divShift, equal to the library for every sum.
  uint32_t divDelta_ = 0;
  uint32_t divMul_ = 0;
  int divShift_ = 0;
  // Gaussian coefficients in 1/256, each direction summing to 256.
  std::vector<uint16_t> kx_;
  std::vector<uint16_t> ky_;
  std::vector<uint8_t> scratch_;
  // Per picture row, one bit per 16-pixel block that holds background: where the blur is needed.
  std::vector<uint64_t> rowBlocks_;
};

}  // namespace vmo::effects
