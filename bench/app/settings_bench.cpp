// The settings store's cost with all 27 keys in its file: one typed read, every key read once,
// and one write that is on disk (synced) when it returns.
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include "Services/TQConfig.h"

namespace {

// A private settings folder holding a value for every key.
class FilledSettings {
public:
  FilledSettings() {
    qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
    const TQConfig& local = TQConfig::sharedOnLocal();
    for (const TQConfig::Key key : TQConfig::allKeys())
      local.store(QStringLiteral("value of ") + TQConfig::rawText(key), key);
    local.storeDouble(10.5, TQConfig::Key::blurLevel);
    local.storeInt(20, TQConfig::Key::fpsLevel);
    local.storeBool(true, TQConfig::Key::letStart);
  }
  bool ok() const { return dir_.isValid(); }

private:
  QTemporaryDir dir_;
};

void BM_SettingsReadOneKey(benchmark::State& state) {
  FilledSettings settings;
  if (!settings.ok()) return state.SkipWithError("no temporary folder");
  const TQConfig& local = TQConfig::sharedOnLocal();
  for (auto _ : state) benchmark::DoNotOptimize(local.storedDouble(TQConfig::Key::blurLevel));
}
BENCHMARK(BM_SettingsReadOneKey)->Unit(benchmark::kMicrosecond);

void BM_SettingsReadAllKeys(benchmark::State& state) {
  FilledSettings settings;
  if (!settings.ok()) return state.SkipWithError("no temporary folder");
  const TQConfig& local = TQConfig::sharedOnLocal();
  for (auto _ : state)
    for (const TQConfig::Key key : TQConfig::allKeys()) benchmark::DoNotOptimize(local.stored(key));
}
BENCHMARK(BM_SettingsReadAllKeys)->Unit(benchmark::kMicrosecond);

void BM_SettingsSyncedWrite(benchmark::State& state) {
  FilledSettings settings;
  if (!settings.ok()) return state.SkipWithError("no temporary folder");
  const TQConfig& local = TQConfig::sharedOnLocal();
  double value = 0;
  for (auto _ : state) {
    value += 1;
    if (!local.storeDouble(value, TQConfig::Key::blurLevel)) return state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_SettingsSyncedWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
