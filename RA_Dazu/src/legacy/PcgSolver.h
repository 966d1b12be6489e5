// PcgSolver: Jacobi-preconditioned conjugate gradients for sparse systems of at most 25 coefficients a row (a 5 x 5 stencil).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

class PcgSolver {
public:
  static constexpr int kSlots = 25;        // coefficients stored per row
  static constexpr int kDiagonalSlot = 12; // the middle of the stencil
  // Work arrays for up to width x height unknowns; tolerance 0.0001, 50 iterations. Throws
  // std::invalid_argument for a size below 1 or above kMaxPlanePixels.
  void Init(int width, int height);
  // Solves A x = b for the first `rows` unknowns, starting from x and leaving the result,
  // clamped to [0, 1], in x. Row i of A is slots 25 i .. 25 i + 24 of columns and coefficients,
  // of which the first `used` count; a column outside 0 .. rows - 1 is an absent entry. A zero
  // diagonal is preconditioned with 10000. Returns 0. Throws std::invalid_argument, changing
  // nothing, for more rows than Init allowed, `used` outside 0 .. 25, or spans too short for
  // the rows.
  int Solve(std::span<float> x, std::span<const float> b, std::span<const int32_t> columns,
            std::span<const float> coefficients, int used, int rows);
  void Release();

  // Stopping rule: residual . preconditioned residual below tolerance, or maxIterations steps.
  float tolerance = 0.0001f;
  int32_t maxIterations = 50;

private:
  // out = A v over the first `rows` unknowns.
  void Multiply(const float* v, float* out, const int32_t* columns, const float* coefficients, int used,
                int rows) const;

  std::unique_ptr<float[]> residual_;
  std::unique_ptr<float[]> preconditioned_;
  std::unique_ptr<float[]> direction_;
  std::unique_ptr<float[]> product_;
  std::unique_ptr<float[]> inverseDiagonal_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t n_ = 0;
};
