// Configuring a depth process's parameters: defaults, family patch and reading every key.
#include <benchmark/benchmark.h>

#include <string>

#include "DepthParamTypes.h"
#include "depth/DepthFamilyParams.h"
#include "ue/ParamReaders.h"

namespace {

using depth_test::ParamType;

// Each value goes through the reader that matches its declared type, and the sum is only a sink:
// the caller hands it to DoNotOptimize, so the reads cannot be optimised away.
double ReadAll(const ParamMap& m) {
  double sum = 0;
  for (const auto& kt : depth_test::DepthParamKeyTypes()) {
    const std::string key(kt.key);
    // A key that the family's map lacks is skipped, so the number of reads can differ between
    // families.
    if (!m.count(key)) continue;
    switch (kt.type) {
      case ParamType::Float:
        sum += RequireFloatParam(m, key);
        break;
      case ParamType::Double:
        sum += RequireDoubleParam(m, key);
        break;
      case ParamType::Int:
        sum += RequireIntParam(m, key);
        break;
      case ParamType::Int16:
        sum += RequireShortParam(m, key);
        break;
      case ParamType::UInt:
        sum += RequireUIntParam(m, key);
        break;
      case ParamType::Flag:
        sum += RequireBoolParam(m, key);
        break;
      case ParamType::Text:
        sum += static_cast<double>(m.at(key).size());
        break;
    }
  }
  return sum;
}

void BM_ConfigureFamily(benchmark::State& state) {
  const DepthFamily family = kDepthFamilies[state.range(0)];
  state.SetLabel(std::string(DepthFamilyName(family)));
  for (auto _ : state) {
    // Built inside the loop, so creating the map is timed together with reading it.
    const ParamMap params = CreateFamilyParams(family);
    benchmark::DoNotOptimize(ReadAll(params));
  }
}
// DenseRange includes both ends, hence the - 1: each argument is a valid index into
// kDepthFamilies.
BENCHMARK(BM_ConfigureFamily)->DenseRange(0, std::size(kDepthFamilies) - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
