// Conjugate-gradient solver: diagonal and Laplacian systems, the zero-diagonal preconditioner, early exit, bad calls.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <vector>

#include "legacy/PcgSolver.h"

namespace {

// A sparse system in the solver's 25-slot rows; every slot starts absent.
struct System {
  int n;
  std::vector<int32_t> columns;
  std::vector<float> coefficients;
  explicit System(int unknowns)
      : n(unknowns), columns(size_t(unknowns) * PcgSolver::kSlots, -1), coefficients(columns.size(), 0.0f) {}
  void Set(int row, int slot, int column, float value) {
    columns[size_t(row) * PcgSolver::kSlots + slot] = column;
    coefficients[size_t(row) * PcgSolver::kSlots + slot] = value;
  }
};

}  // namespace

TEST(PcgSolver, DiagonalSystemIsSolvedExactly) {
  System s(3);
  const float diagonal[] = {2.0f, 4.0f, 0.5f};
  for (int i = 0; i < 3; ++i) s.Set(i, PcgSolver::kDiagonalSlot, i, diagonal[i]);
  std::vector<float> b = {1.0f, 1.0f, 0.125f}, x(3, 0.0f);
  PcgSolver pcg;
  pcg.Init(3, 1);
  EXPECT_EQ(pcg.Solve(x, b, s.columns, s.coefficients, 25, 3), 0);
  EXPECT_EQ(x, (std::vector<float>{0.5f, 0.25f, 0.25f}));
}

TEST(PcgSolver, FivePointLaplacianMatchesADenseSolve) {
  constexpr int W = 3, H = 3, N = W * H;
  System s(N);
  cv::Mat dense(N, N, CV_64F, cv::Scalar(0));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int i = y * W + x;
      s.Set(i, 12, i, 4.0f);
      dense.at<double>(i, i) = 4.0;
      const struct {
        int dx, dy;
      } nbs[] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
      for (const auto& nb : nbs) {
        const int nx = x + nb.dx, ny = y + nb.dy;
        if (nx < 0 || nx >= W || ny < 0 || ny >= H) continue;
        s.Set(i, (nb.dy + 2) * 5 + nb.dx + 2, ny * W + nx, -1.0f);
        dense.at<double>(i, ny * W + nx) = -1.0;
      }
    }
  cv::Mat truth(N, 1, CV_64F);
  for (int i = 0; i < N; ++i) truth.at<double>(i) = 0.2 + 0.6 * ((i * 7) % N) / double(N);
  const cv::Mat rhs = dense * truth;
  cv::Mat solved;
  ASSERT_TRUE(cv::solve(dense, rhs, solved));
  std::vector<float> b(N), x(N, 0.0f);
  for (int i = 0; i < N; ++i) b[i] = float(rhs.at<double>(i));
  PcgSolver pcg;
  pcg.Init(W, H);
  pcg.Solve(x, b, s.columns, s.coefficients, 25, N);
  for (int i = 0; i < N; ++i) EXPECT_NEAR(x[i], solved.at<double>(i), 1e-3) << i;
}

TEST(PcgSolver, ZeroDiagonalIsPreconditionedWithTenThousand) {
  // Row 0 keeps its coefficient in slot 0 and 0 in the diagonal slot. After one step x0 moves
  // by alpha x 10000 x r0 and x1 by alpha x r1: with the inverse diagonal 1 both would be 0.5.
  System s(2);
  s.Set(0, 0, 0, 1.0f);
  s.Set(0, PcgSolver::kDiagonalSlot, 0, 0.0f);
  s.Set(1, PcgSolver::kDiagonalSlot, 1, 1.0f);
  std::vector<float> b = {0.5f, 0.5f}, x(2, 0.0f);
  PcgSolver pcg;
  pcg.Init(2, 1);
  pcg.maxIterations = 1;
  pcg.Solve(x, b, s.columns, s.coefficients, 25, 2);
  const double alpha = (2500.0 + 0.25) / (25e6 + 0.25);
  EXPECT_NEAR(x[0], alpha * 5000, 1e-5);
  EXPECT_NEAR(x[1], alpha * 0.5, 1e-7);
}

TEST(PcgSolver, SmallInitialResidualLeavesXClampedOnly) {
  System s(3);
  for (int i = 0; i < 3; ++i) s.Set(i, 12, i, 1.0f);
  std::vector<float> x = {1.5f, -0.25f, 0.3f};
  const std::vector<float> b = {1.5f, -0.25f, 0.305f};  // residual product 0.000025
  PcgSolver pcg;
  pcg.Init(3, 1);
  pcg.Solve(x, b, s.columns, s.coefficients, 25, 3);
  EXPECT_EQ(x, (std::vector<float>{1.0f, 0.0f, 0.3f}));
}

TEST(PcgSolver, IgnoresColumnsBeyondTheUnknownsAndRefusesBadCalls) {
  // Three unknowns allocated, two solved: row 1's link to column 2 and a column of 99 are ignored.
  System s(3);
  s.Set(0, 12, 0, 2.0f);
  s.Set(0, 13, 99, 5.0f);
  s.Set(1, 12, 1, 2.0f);
  s.Set(1, 13, 2, 5.0f);
  std::vector<float> b = {1.0f, 0.5f, 0.0f}, x = {0.0f, 0.0f, 7.0f};
  PcgSolver pcg;
  pcg.Init(3, 1);
  pcg.Solve(x, b, s.columns, s.coefficients, 25, 2);
  EXPECT_EQ(x, (std::vector<float>{0.5f, 0.25f, 7.0f}));

  EXPECT_THROW(pcg.Solve(x, b, s.columns, s.coefficients, 25, 4), std::invalid_argument);
  EXPECT_THROW(pcg.Solve(x, b, s.columns, s.coefficients, 26, 3), std::invalid_argument);
  EXPECT_THROW(pcg.Solve(std::span(x).first(2), b, s.columns, s.coefficients, 25, 3), std::invalid_argument);
  EXPECT_THROW(pcg.Init(0, 3), std::invalid_argument);
  EXPECT_EQ(x, (std::vector<float>{0.5f, 0.25f, 7.0f}));
}
