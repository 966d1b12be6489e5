// The processor benchmark the application runs once: solves random dense systems with LAPACK's
// dgesv for the sizes its input file lists and prints one result row per solve. The solver is
// Debian's 64-bit-index OpenBLAS, blocked and on every core the process may use
// (OPENBLAS_NUM_THREADS caps the threads): the reference LAPACK the rest of the system loads runs
// one unblocked thread and would rate every machine alike.
//
// Input file: one test per line, "size lda trials align" (align in KiB, 0 or a power of two up to
// 1024); blank lines and lines starting with '#' are skipped.
// Row: size, lda, align, seconds, GFLOPS = (2/3 n^3 + 2 n^2) / t, residual ||Ax - b||_inf, that
// residual over (||A||_inf ||x||_inf n eps), and "pass" when the latter is below 16, else "FAIL".
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// The Fortran entry of the 64-bit-index library: every integer is 64 bits wide. Its name is the
// same as in the 32-bit reference LAPACK, so this program must never load that one too.
extern "C" void dgesv_(const std::int64_t* n, const std::int64_t* nrhs, double* a, const std::int64_t* lda,
                       std::int64_t* ipiv, double* b, const std::int64_t* ldb, std::int64_t* info);

namespace {

struct LinpackTest {
  long long size = 0;
  long long lda = 0;
  long long trials = 0;
  long long align = 0;
};

constexpr long long kLinpackMaxSize = 100000;
constexpr long long kLinpackMaxTrials = 1000;
constexpr long long kLinpackMaxAlignKiB = 1024;
// Matrix bytes allowed per test (the matrix and its copy for the residual).
constexpr double kLinpackMaxBytes = 16.0 * 1024 * 1024 * 1024;
constexpr double kLinpackPassBound = 16.0;

struct FreeDeleter {
  void operator()(double* p) const { std::free(p); }
};
using AlignedDoubles = std::unique_ptr<double[], FreeDeleter>;

AlignedDoubles allocateAligned(std::size_t count, long long alignKiB) {
  std::size_t alignment = alignKiB > 0 ? static_cast<std::size_t>(alignKiB) * 1024 : 64;
  std::size_t bytes = count * sizeof(double);
  bytes = (bytes + alignment - 1) / alignment * alignment;
  return AlignedDoubles(static_cast<double*>(std::aligned_alloc(alignment, bytes)));
}

bool isPowerOfTwo(long long v) { return v > 0 && (v & (v - 1)) == 0; }

// Reads the tests; on a bad line prints why and gives false.
bool readTests(const char* path, std::vector<LinpackTest>& tests) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "linpack_cd64: cannot read the input file %s\n", path);
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    LinpackTest t;
    std::string rest;
    if (!(fields >> t.size >> t.lda >> t.trials >> t.align) || (fields >> rest)) {
      std::fprintf(stderr, "linpack_cd64: %s line %d: expected \"size lda trials align\"\n", path, number);
      return false;
    }
    const double bytes = 2.0 * static_cast<double>(t.lda) * static_cast<double>(t.size) * sizeof(double);
    if (t.size < 1 || t.size > kLinpackMaxSize || t.lda < t.size || t.lda > kLinpackMaxSize || t.trials < 1 ||
        t.trials > kLinpackMaxTrials || t.align < 0 || t.align > kLinpackMaxAlignKiB ||
        (t.align != 0 && !isPowerOfTwo(t.align)) || bytes > kLinpackMaxBytes) {
      std::fprintf(stderr,
                   "linpack_cd64: %s line %d: need 1 <= size <= lda <= %lld, 1 <= trials <= %lld, align 0 or a "
                   "power of two up to %lld, and at most %.0f GiB\n",
                   path, number, kLinpackMaxSize, kLinpackMaxTrials, kLinpackMaxAlignKiB,
                   kLinpackMaxBytes / (1024.0 * 1024 * 1024));
      return false;
    }
    tests.push_back(t);
  }
  if (tests.empty()) {
    std::fprintf(stderr, "linpack_cd64: %s lists no test\n", path);
    return false;
  }
  return true;
}

void runTrial(const LinpackTest& t, std::mt19937_64& random) {
  const auto n = static_cast<std::size_t>(t.size);
  const auto lda = static_cast<std::size_t>(t.lda);
  AlignedDoubles a = allocateAligned(lda * n, t.align);
  AlignedDoubles original = allocateAligned(lda * n, t.align);
  std::vector<double> b(n), x(n);
  std::vector<std::int64_t> pivots(n);
  if (!a || !original) {
    std::fprintf(stderr, "linpack_cd64: no memory for size %lld\n", t.size);
    std::exit(1);
  }
  std::uniform_real_distribution<double> value(-0.5, 0.5);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < lda; ++i) original[j * lda + i] = i < n ? value(random) : 0.0;
  }
  for (auto& v : b) v = value(random);
  std::copy(original.get(), original.get() + lda * n, a.get());
  x = b;

  const std::int64_t order = t.size, leading = t.lda, columns = 1;
  std::int64_t info = 0;
  const auto start = std::chrono::steady_clock::now();
  dgesv_(&order, &columns, a.get(), &leading, pivots.data(), x.data(), &order, &info);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // r = A x - b, column by column; norms in the infinity norm.
  std::vector<double> r(n), rowSums(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) r[i] = -b[i];
  for (std::size_t j = 0; j < n; ++j) {
    const double* column = original.get() + j * lda;
    for (std::size_t i = 0; i < n; ++i) {
      r[i] += column[i] * x[j];
      rowSums[i] += std::fabs(column[i]);
    }
  }
  double residual = 0, normA = 0, normX = 0;
  for (std::size_t i = 0; i < n; ++i) {
    residual = std::max(residual, std::fabs(r[i]));
    normA = std::max(normA, rowSums[i]);
    normX = std::max(normX, std::fabs(x[i]));
  }
  const double eps = std::numeric_limits<double>::epsilon();
  const double scaled = residual / (normA * normX * static_cast<double>(n) * eps);
  const bool pass = info == 0 && std::isfinite(scaled) && scaled < kLinpackPassBound;
  const double dn = static_cast<double>(n);
  const double gflops = seconds > 0 ? (2.0 / 3.0 * dn * dn * dn + 2.0 * dn * dn) / seconds / 1e9 : 0.0;
  std::printf("%-6i %-6i %-3i    %-10.3f %-8.4f %-10e %-10e   %s\n", static_cast<int>(t.size),
              static_cast<int>(t.lda), static_cast<int>(t.align), seconds, gflops, residual, scaled,
              pass ? "pass" : "FAIL");
  // The reader acts on each row as it comes.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: linpack_cd64 INPUT_FILE\n");
    return 2;
  }
  std::vector<LinpackTest> tests;
  if (!readTests(argv[1], tests)) return 1;
  std::printf("Dense linear solve (LAPACK dgesv), %zu tests\n", tests.size());
  std::printf("Size   LDA    Align. Time(s)    GFlops   Residual     Residual(norm) Check\n");
  std::fflush(stdout);
  std::mt19937_64 random(0x5eed);
  for (const auto& test : tests) {
    for (long long trial = 0; trial < test.trials; ++trial) runTrial(test, random);
  }
  return 0;
}
