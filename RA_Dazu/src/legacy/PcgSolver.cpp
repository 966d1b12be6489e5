// PcgSolver: flat arrays, a fixed 25-slot stencil, no allocation per call.
#include "legacy/PcgSolver.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "legacy/PlaneChecks.h"

void PcgSolver::Init(int width, int height) {
  CheckPlaneDimensions(width, height, "PcgSolver");
  const size_t n = size_t(width) * size_t(height);
  // The work arrays start uninitialised; Solve writes the first rows entries of each before
  // reading them.
  residual_ = std::make_unique_for_overwrite<float[]>(n);
  preconditioned_ = std::make_unique_for_overwrite<float[]>(n);
  direction_ = std::make_unique_for_overwrite<float[]>(n);
  product_ = std::make_unique_for_overwrite<float[]>(n);
  inverseDiagonal_ = std::make_unique_for_overwrite<float[]>(n);
  tolerance = 0.0001f;
  maxIterations = 50;
  width_ = width;
  height_ = height;
  n_ = int32_t(n);
}

void PcgSolver::Multiply(const float* v, float* out, const int32_t* columns, const float* coefficients, int used,
                         int rows) const {
  // Each row holds kSlots entries, of which the first used are summed, so the cost is rows times
  // used. out must not overlap v, which later rows still read.
  for (int i = 0; i < rows; ++i) {
    const int32_t* c = columns + size_t(i) * kSlots;
    const float* a = coefficients + size_t(i) * kSlots;
    float sum = 0.0f;
    for (int s = 0; s < used; ++s)
      // Unsigned compare: negative (absent) and out-of-range columns are both skipped.
      if (uint32_t(c[s]) < uint32_t(rows)) sum += a[s] * v[c[s]];
    out[i] = sum;
  }
}

namespace {
// Summing in double limits the rounding error over many float products.
double Dot(const float* a, const float* b, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += double(a[i]) * double(b[i]);
  return sum;
}
}  // namespace

// Conjugate gradients preconditioned by the inverse diagonal. x is both the starting guess and the
// result, and the matrix must be symmetric, which MeanColorStage ensures by writing each coupling
// into both rows.
int PcgSolver::Solve(std::span<float> x, std::span<const float> b, std::span<const int32_t> columns,
                     std::span<const float> coefficients, int used, int rows) {
  if (n_ == 0) throw std::logic_error("PcgSolver::Solve before Init");
  if (rows < 0 || rows > n_)
    throw std::invalid_argument("PcgSolver: " + std::to_string(rows) + " unknowns, at most " + std::to_string(n_));
  if (used < 0 || used > kSlots) throw std::invalid_argument("PcgSolver: " + std::to_string(used) + " slots a row");
  const size_t n = size_t(rows);
  if (x.size() < n || b.size() < n || columns.size() < n * kSlots || coefficients.size() < n * kSlots)
    throw std::invalid_argument("PcgSolver: arrays too short for " + std::to_string(rows) + " unknowns");

  float* r = residual_.get();
  float* z = preconditioned_.get();
  float* p = direction_.get();
  float* q = product_.get();
  float* inv = inverseDiagonal_.get();
  const int32_t* cols = columns.data();
  const float* coef = coefficients.data();

  Multiply(x.data(), q, cols, coef, used, rows);
  for (int i = 0; i < rows; ++i) {
    r[i] = b[i] - q[i];
    const float diagonal = coef[size_t(i) * kSlots + kDiagonalSlot];
    // A zero diagonal gets a large finite factor, so no infinity enters the iteration.
    inv[i] = diagonal == 0.0f ? 10000.0f : 1.0f / diagonal;
    z[i] = inv[i] * r[i];
    p[i] = z[i];
  }
  double rz = Dot(r, z, rows);
  // A good enough starting guess skips the loop and is only clamped.
  if (!(rz < tolerance)) {
    for (int it = 0; it < maxIterations; ++it) {
      Multiply(p, q, cols, coef, used, rows);
      double pq = Dot(p, q, rows);
      // Keeps the step length from dividing by zero.
      if (pq == 0.0) pq = 0.000000001;
      // For one unknown with coefficient 4, b 2 and x 0: z and p are 0.5, rz is 1, q is 2 and pq
      // is 1, so alpha is 1 and x reaches the exact 0.5.
      const float alpha = float(rz / pq);
      for (int i = 0; i < rows; ++i) {
        x[i] += alpha * p[i];
        r[i] -= alpha * q[i];
        z[i] = inv[i] * r[i];
      }
      const double rzNext = Dot(r, z, rows);
      if (rzNext < tolerance) break;
      const float beta = float(rzNext / rz);
      // The new direction mixes in the old one, so rz must still hold the previous value when beta
      // is computed.
      for (int i = 0; i < rows; ++i) p[i] = z[i] + beta * p[i];
      rz = rzNext;
    }
  }
  // Runs on every normal path, also when the iteration limit is reached; MeanColorStage relies on
  // this range when it converts to bytes.
  for (int i = 0; i < rows; ++i) x[i] = std::clamp(x[i], 0.0f, 1.0f);
  return 0;
}

void PcgSolver::Release() {
  residual_.reset();
  preconditioned_.reset();
  direction_.reset();
  product_.reset();
  inverseDiagonal_.reset();
  // With n_ at 0, Solve throws until Init is called again.
  width_ = height_ = n_ = 0;
}
