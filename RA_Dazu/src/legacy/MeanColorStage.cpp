// MeanColorStage: soft alpha of the still-uncertain pixels by closed-form matting at half the processing size.
#include "legacy/MeanColorStage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "data/FindSizedBuffer.h"
#include "data/UE_Buffer.h"
#include "ue/UE_Config.h"

namespace {

// Added to the diagonal of each window's colour covariance. A window of one flat colour has
// covariance 0 and could not be inverted; with this its inverse has 1000 on the diagonal.
constexpr float kRegulariser = 0.001f;

void CheckPlane(size_t size, int64_t needed, const char* what) {
  if (size < static_cast<uint64_t>(needed))
    throw std::invalid_argument(std::string("MeanColorStage::Run: ") + what + " smaller than its size");
}

}  // namespace

MeanColorStage::MeanColorStage(int width, int height, const UE_Config* config_) {
  if (!config_) throw std::invalid_argument("MeanColorStage: no configuration");
  // The upper bound keeps area times kSlots, the length of the coefficient arrays, within a 32-bit
  // int.
  if (width < 2 || height < 2 || int64_t(width) * height > INT32_MAX / PcgSolver::kSlots)
    throw std::invalid_argument("MeanColorStage: bad processing size");
  config = config_;
  processingWidth = width;
  processingHeight = height;
  processingArea = width * height;
  // An odd last row or column is dropped: a width of 5 gives a half width of 2.
  halfWidth = width >> shift;
  halfHeight = height >> shift;
  halfArea = halfWidth * halfHeight;
  halfColor.assign(size_t(halfArea) * 3, 0);
  halfLabels.assign(halfArea, 0);
  halfAlpha.assign(halfArea, 0);
  mask.assign(processingArea, 0);
  solver.Init(halfWidth, halfHeight);
  solution.assign(halfArea, 0.0f);
  // A column of -1 marks an empty slot, which the solver skips.
  columns.assign(size_t(halfArea) * PcgSolver::kSlots, -1);
  coefficients.assign(size_t(halfArea) * PcgSolver::kSlots, 0.0f);
  rightHandSide.assign(halfArea, 0.0f);
  uncertainCounts.Create(halfWidth, halfHeight);
  freePixels.resize(halfArea);
  windowStats.assign(size_t(halfArea) * kStatsSize, 0.0f);
  freeIndex.assign(halfArea, -1);
}

int MeanColorStage::Run(std::span<const uint8_t> rgb, std::span<const uint8_t> labels, const ColorHistoryModel*,
                        UE_Data* current, UE_Data*) {
  CheckPlane(rgb.size(), 3 * int64_t(processingArea), "colour");
  CheckPlane(labels.size(), processingArea, "labels");
  // The order matters: CollectFreePixels reads the halved labels and sets freeCount, ClearSystem
  // needs that count, and BuildRow needs the window statistics and cleared rows.
  Downsample(rgb.data(), labels.data());
  CollectFreePixels();
  ClearSystem();
  const uint8_t* historyMean = nullptr;
  // The history buffer is requested only if there is something to solve, so a frame without free
  // pixels does not wait for it.
  if (config->color_history_enable && freeCount > 0)
    historyMean = static_cast<const uint8_t*>(
        FindSizedBuffer(current, "colorhistory_mean", processingWidth, processingHeight, 3, "MeanColorStage")
            ->Data());
  for (int k = 0; k < freeCount; ++k) BuildRow(k, historyMean);
  if (freeCount > 0)
    solver.Solve(solution, rightHandSide, columns, coefficients, PcgSolver::kSlots, freeCount);

  // Cleared only now because ClearSystem took the solver's starting values from the previous
  // call's halfAlpha. Uncertain pixels too near the border to be free stay 0.
  std::fill(halfAlpha.begin(), halfAlpha.end(), 0);
  for (int p = 0; p < halfArea; ++p)
    if (halfLabels[p] == 8) halfAlpha[p] = 255;
  // The solver clamps its result to 0..1, so the cast cannot overflow; it truncates, 0.5 becoming
  // 127.
  for (int k = 0; k < freeCount; ++k)
    halfAlpha[freePixels[k].index] = static_cast<uint8_t>(solution[k] * 255.0f);
  Upsample();
  return 0;
}

void MeanColorStage::Downsample(const uint8_t* rgb, const uint8_t* labels) {
  for (int i = 0; i < halfHeight; ++i)
    for (int j = 0; j < halfWidth; ++j) {
      // Takes every second pixel without averaging, since labels cannot be blended: half pixel (3,
      // 4) reads source pixel (6, 8).
      const int64_t source = int64_t(2 * i) * processingWidth + 2 * j;
      const int64_t target = int64_t(i) * halfWidth + j;
      halfLabels[target] = labels[source];
      std::copy_n(rgb + 3 * source, 3, &halfColor[3 * target]);
    }
}

void MeanColorStage::CollectFreePixels() {
  freeCount = 0;
  uncertainCounts.BuildFromMask(halfLabels.data(), 2);
  std::fill(freeIndex.begin(), freeIndex.end(), -1);
  // Starting one pixel in from each edge keeps the 3 x 3 window of WindowStatistics inside the
  // plane.
  for (int r = 1; r < halfHeight - 1; ++r)
    for (int c = 1; c < halfWidth - 1; ++c) {
      const int p = r * halfWidth + c;
      if (halfLabels[p] == 2) {
        if (Inside(r, c)) {
          freePixels[freeCount] = {p, r, c, 0.0f};
          // Numbering follows row-major order, so a free neighbour later in the scan has a higher
          // index. BuildRow depends on this.
          freeIndex[p] = freeCount++;
        }
        // Statistics are also needed at centres that are not free, since BuildRow reads windows
        // centred on the pixels around a free one.
        WindowStatistics(r, c);
      } else if (uncertainCounts.BoxSum(c, r, neighbourRadius) > 0) {
        WindowStatistics(r, c);
      }
    }
}

void MeanColorStage::WindowStatistics(int row, int column) {
  double mean[3] = {0, 0, 0};
  double products[3][3] = {};
  for (int dr = -statsRadius; dr <= statsRadius; ++dr)
    for (int dc = -statsRadius; dc <= statsRadius; ++dc) {
      const uint8_t* px = &halfColor[3 * (int64_t(row + dr) * halfWidth + column + dc)];
      for (int a = 0; a < 3; ++a) {
        mean[a] += px[a] / 255.0;
        for (int b = 0; b < 3; ++b) products[a][b] += (px[a] / 255.0) * (px[b] / 255.0);
      }
    }
  double m[3][3];
  // Sums become means over the window, then the covariance follows as mean product minus product
  // of means. windowPixels must therefore match statsRadius: radius 1 gives 9.
  for (int a = 0; a < 3; ++a) mean[a] /= windowPixels;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      m[a][b] = products[a][b] / windowPixels - mean[a] * mean[b] + (a == b ? kRegulariser : 0.0);
  // Inverse by cofactors; the regulariser keeps the matrix positive definite.
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  const double inverse[3][3] = {
      {c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
      {c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
      {c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det}};
  float* stats = &windowStats[size_t(row * halfWidth + column) * kStatsSize];
  for (int a = 0; a < 3; ++a) stats[a] = static_cast<float>(mean[a]);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) stats[3 + 3 * a + b] = static_cast<float>(inverse[a][b]);
}

void MeanColorStage::ClearSystem() {
  // Only the first freeCount rows are reset, as the solver reads no others.
  std::fill_n(columns.begin(), size_t(freeCount) * PcgSolver::kSlots, -1);
  std::fill_n(coefficients.begin(), size_t(freeCount) * PcgSolver::kSlots, 0.0f);
  std::fill(rightHandSide.begin(), rightHandSide.end(), 0.0f);
  // Starts from the alpha of the previous call, scaled to 0..1; a close guess lets the solver stop
  // earlier.
  for (int k = 0; k < freeCount; ++k) solution[k] = halfAlpha[freePixels[k].index] / 255.0f;
}

float MeanColorStage::ColorPrior(int distance) const {
  if (distance >= config->mean_color_prior_max_difference) return 0.0f;
  // The weight falls quickly with distance: 20 at 0 and about 0.4 at 10, if the configured cut-off
  // lies above that.
  return kPriorWeight * std::exp(-100.0f * distance / 255.0f);
}

float MeanColorStage::PairWeight(const float* colourP, const float* colourQ, const float* stats) {
  float dp[3], dq[3];
  for (int a = 0; a < 3; ++a) {
    dp[a] = colourP[a] - stats[a];
    dq[a] = colourQ[a] - stats[a];
  }
  float quadratic = 0.0f;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) quadratic += dp[a] * stats[3 + 3 * a + b] * dq[b];
  // Two pixels at the window mean get 1/9. Colours on opposite sides of the mean lower the weight
  // and can make it negative.
  return (1.0f + quadratic) / 9.0f;
}

void MeanColorStage::BuildRow(int k, const uint8_t* historyMean) {
  FreePixel& free = freePixels[k];
  const int r = free.row, c = free.column;
  float colourP[3];
  for (int a = 0; a < 3; ++a) colourP[a] = halfColor[3 * free.index + a] / 255.0f;
  const int n = neighbourRadius;
  for (int dr = -n; dr <= n; ++dr)
    for (int dc = -n; dc <= n; ++dc) {
      // Places number the 5 x 5 neighbourhood row by row: the pixel itself is 12, its right
      // neighbour 13 and its left 11. Hence 24 - place is the same pair seen from the other side.
      const int qr = r + dr, qc = c + dc, place = 5 * (dr + n) + (dc + n);
      if (!Inside(qr, qc)) continue;
      const int q = qr * halfWidth + qc;
      const bool uncertain = halfLabels[q] == 2;
      // Each pair of free pixels is handled once, from the earlier one, which fills both rows.
      // Known neighbours have no row of their own and are taken at every place.
      if (uncertain && place <= PcgSolver::kDiagonalSlot) continue;
      float colourQ[3];
      for (int a = 0; a < 3; ++a) colourQ[a] = halfColor[3 * q + a] / 255.0f;
      // Windows whose centre is within one row and column of both pixels.
      float w = 0.0f;
      // Pixels in the same row share three window rows, pixels two rows apart just one: rows 5 and
      // 7 leave only centre row 6.
      for (int wr = std::max(r, qr) - 1; wr <= std::min(r, qr) + 1; ++wr)
        for (int wc = std::max(c, qc) - 1; wc <= std::min(c, qc) + 1; ++wc)
          w += PairWeight(colourP, colourQ, &windowStats[size_t(wr * halfWidth + wc) * kStatsSize]);
      if (uncertain) {
        // Valid because an uncertain pixel that passes Inside was numbered by CollectFreePixels.
        const int m = freeIndex[q];
        columns[size_t(k) * PcgSolver::kSlots + place] = m;
        coefficients[size_t(k) * PcgSolver::kSlots + place] = -w;
        columns[size_t(m) * PcgSolver::kSlots + 24 - place] = k;
        coefficients[size_t(m) * PcgSolver::kSlots + 24 - place] = -w;
        free.diagonal += w;
        freePixels[m].diagonal += w;
      } else {
        // A known neighbour's alpha is a constant, so its coupling moves to the right-hand side: w
        // for label 8, which counts as 1, and nothing for the others, which count as 0.
        free.diagonal += w;
        if (halfLabels[q] == 8) rightHandSide[k] += w;
      }
    }
  if (historyMean) {
    const uint8_t* mean = historyMean + 3 * (int64_t(2 * r) * processingWidth + 2 * c);
    int d = 0;
    for (int a = 0; a < 3; ++a) d += std::abs(int(halfColor[3 * free.index + a]) - int(mean[a]));
    // Raising the diagonal without touching the right-hand side pulls alpha towards 0, most
    // strongly where the colour matches the history mean.
    free.diagonal += ColorPrior(d);
  }
  // Every coupling into k's diagonal comes from k itself or an earlier row, so it is complete here.
  columns[size_t(k) * PcgSolver::kSlots + PcgSolver::kDiagonalSlot] = k;
  coefficients[size_t(k) * PcgSolver::kSlots + PcgSolver::kDiagonalSlot] = free.diagonal;
}

void MeanColorStage::Upsample() {
  std::fill(mask.begin(), mask.end(), 0);
  // Each step reads the half pixels to the right and below, so the last half row and column are
  // not expanded and the mask's last two rows and columns, three for odd sizes, stay 0.
  for (int i = 0; i < halfHeight - 1; ++i)
    for (int j = 0; j < halfWidth - 1; ++j) {
      const int a = halfAlpha[i * halfWidth + j], right = halfAlpha[i * halfWidth + j + 1];
      const int below = halfAlpha[(i + 1) * halfWidth + j], diagonal = halfAlpha[(i + 1) * halfWidth + j + 1];
      uint8_t* top = &mask[size_t(2 * i) * processingWidth + 2 * j];
      uint8_t* bottom = top + processingWidth;
      top[0] = uint8_t(a);
      // Values 100, right 200, below 0 and diagonal 100 expand to 100 and 150 above 50 and 100.
      top[1] = uint8_t((a + right) / 2);
      bottom[0] = uint8_t((a + below) / 2);
      bottom[1] = uint8_t((a + right + below + diagonal) / 4);
    }
}
