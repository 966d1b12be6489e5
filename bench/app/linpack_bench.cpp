// The processor benchmark program on this machine: the GFLOPS of one solve at n 2000 and 5000 with
// 1, 2 and 4 threads and with every core the process may use (pin with taskset to choose them), and
// the application's whole run (its installed input) in wall time. The application's classes part
// at 25 and 34 GFLOPS. The thread count reaches the solver through OPENBLAS_NUM_THREADS; an
// OPENBLAS_CORETYPE in the environment overrides the solver's own choice of kernels, so say it
// with the figures.
#include <sched.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

QString linpackBenchProgram() { return QCoreApplication::applicationDirPath() + QStringLiteral("/linpack_cd64"); }

int linpackBenchCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

// Runs the program on `input` with `threads` BLAS threads; the passing rows' GFLOPS, or none on failure.
bool linpackBenchRun(const QString& input, int threads, QList<double>& gflops) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QString::number(threads));
  child.setProcessEnvironment(env);
  child.start(linpackBenchProgram(), {input});
  if (!child.waitForFinished(-1) || child.exitCode() != 0) return false;
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> pieces = line.simplified().split(' ');
    if (pieces.size() == 8 && pieces[7] == "pass") gflops.push_back(pieces[4].toDouble());
  }
  return !gflops.isEmpty();
}

// Argument 0: n; argument 1: threads, 0 for every core the process may use.
void BM_LinpackSolve(benchmark::State& state) {
  QTemporaryDir dir;
  const QString input = dir.filePath(QStringLiteral("lininput"));
  QFile file(input);
  if (!file.open(QIODevice::WriteOnly)) return state.SkipWithError("no temporary folder");
  file.write(QStringLiteral("%1 %1 1 4\n").arg(state.range(0)).toUtf8());
  file.close();
  const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : linpackBenchCores();
  double sum = 0;
  int runs = 0;
  for (auto _ : state) {
    QList<double> gflops;
    if (!linpackBenchRun(input, threads, gflops)) return state.SkipWithError("linpack_cd64 failed");
    sum += gflops.front();
    ++runs;
  }
  state.counters["GFLOPS"] = sum / std::max(1, runs);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_LinpackSolve)
    ->ArgsProduct({{2000, 5000}, {1, 2, 4, 0}})
    ->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

// The run the application starts: the installed input beside the program, every core.
void BM_LinpackFullRun(benchmark::State& state) {
  const QString input = QCoreApplication::applicationDirPath() + QStringLiteral("/lininput");
  if (!QFile::exists(input)) return state.SkipWithError("no lininput beside the program");
  QList<double> gflops;
  for (auto _ : state) {
    gflops.clear();
    if (!linpackBenchRun(input, linpackBenchCores(), gflops)) return state.SkipWithError("linpack_cd64 failed");
  }
  state.counters["last_row_GFLOPS"] = gflops.back();
}
BENCHMARK(BM_LinpackFullRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
