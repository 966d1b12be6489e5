// The update's own work on a 100 MB package: the Ed25519 check, the unpacking, the whole install
// (check, unpack beside the install, swap, removal of the old tree), and the package download
// from a local server.
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "Services/QUserService.h"
#include "Services/VLInstallUtils.h"
#include "http_test_server.h"
#include "settings_env.h"
#include "update_package_maker.h"

namespace {

constexpr qsizetype kUpdateBenchBytes = 100 * 1000 * 1000;

// Ten files of hardly compressible bytes, xz at its fastest level: a package of about 100 MB.
struct UpdateBenchPackage {
  UpdateBenchPackage() {
    std::vector<update_test::Entry> entries;
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
      names.push_back("lib/part" + std::to_string(i));
      entries.push_back(update_test::file(names.back(), update_test::noise(kUpdateBenchBytes / 10, i + 1)));
    }
    // Marked like the install it replaces, so that every iteration may replace the last one's tree.
    entries.push_back(update_test::file(VLInstallUtils::kManifestPath, update_test::manifestText(names)));
    bytes = update_test::makeTarXz(entries, 0);
    expected = {static_cast<std::uint64_t>(bytes.size()), update_test::sign(sandbox.key.get(), bytes)};
    pem = update_test::publicKeyPem(sandbox.key.get());
  }
  update_test::InstallSandbox sandbox;
  QByteArray bytes;
  VLInstallUtils::Expected expected;
  QByteArray pem;
};

UpdateBenchPackage& updateBenchPackage() {
  static UpdateBenchPackage package;
  return package;
}

// 100 MB of program-like bytes (runs of a few byte patterns with noise between them): xz
// shrinks them to about a fifth, so unpacking spends its time decoding, as with a real tree.
struct UpdateBenchCompressible {
  UpdateBenchCompressible() {
    QByteArray content = update_test::noise(kUpdateBenchBytes, 11);
    for (qsizetype i = 0; i < content.size(); ++i)
      if ((i / 64) % 5 != 0) content[i] = static_cast<char>("\x48\x89\xe5\x00\x0f\x1f\x44\x00"[i % 8]);
    bytes = update_test::makeTarXz({update_test::file("lib/libTessivo.so", content)}, 0);
  }
  QByteArray bytes;
};

// Unpacks `bytes` into a fresh `folder` once an iteration; making the folder is not timed.
void unpackEachIteration(benchmark::State& state, const QByteArray& bytes, const std::string& folder) {
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    state.ResumeTiming();
    std::string error;
    if (!VLInstallUtils::unpackArchive(bytes.constData(), static_cast<std::size_t>(bytes.size()), folder, &error))
      state.SkipWithError(error.c_str());
  }
  std::filesystem::remove_all(folder);
}

void BM_UpdateSignatureCheck100MB(benchmark::State& state) {
  const UpdateBenchPackage& p = updateBenchPackage();
  for (auto _ : state) {
    std::string error;
    const bool ok = VLInstallUtils::verifySignature(p.bytes.constData(), static_cast<std::size_t>(p.bytes.size()),
                                                    p.expected.signature, p.pem, &error);
    if (!ok) state.SkipWithError(error.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p.bytes.size());
}
BENCHMARK(BM_UpdateSignatureCheck100MB)->Unit(benchmark::kMillisecond);

void BM_UpdateUnpack100MB(benchmark::State& state) {
  const UpdateBenchPackage& p = updateBenchPackage();
  unpackEachIteration(state, p.bytes, p.sandbox.root() + "/unpacked");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p.bytes.size());
}
BENCHMARK(BM_UpdateUnpack100MB)->Unit(benchmark::kMillisecond);

void BM_UpdateUnpackCompressible(benchmark::State& state) {
  static const UpdateBenchCompressible package;
  unpackEachIteration(state, package.bytes, updateBenchPackage().sandbox.root() + "/unpacked-compressible");
  // Unpacked bytes a second; the package's own size is a counter.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUpdateBenchBytes);
  state.counters["package_MB"] = static_cast<double>(package.bytes.size()) / 1e6;
}
BENCHMARK(BM_UpdateUnpackCompressible)->Unit(benchmark::kMillisecond);

// Check, unpack, swap and removal of the replaced tree, from the package on disk.
void BM_UpdateInstall100MB(benchmark::State& state) {
  const UpdateBenchPackage& p = updateBenchPackage();
  for (auto _ : state) {
    state.PauseTiming();
    update_test::writeFile(p.sandbox.package(), p.bytes);
    state.ResumeTiming();
    const VLInstallUtils::Result result = p.sandbox.install(p.expected);
    if (!result.installed) state.SkipWithError(result.reason.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p.bytes.size());
}
BENCHMARK(BM_UpdateInstall100MB)->Unit(benchmark::kMillisecond);

// The package download into the data folder ("update.pkg"), 100 MB from a loopback server.
void BM_UpdateDownload100MB(benchmark::State& state) {
  ScopedHome home;
  TestHttpServer server;
  const QByteArray body = update_test::noise(kUpdateBenchBytes, 7);
  server.script = [&body](const RecordedHttpRequest&) { return ScriptedHttpAnswer{200, body, {}, false}; };
  tessivo::HttpClient client;
  QUserService service(QServiceAddresses{}, QDeviceInfo{}, client, std::nullopt);
  QUrl url = server.base();
  url.setPath(QStringLiteral("/update.tar.xz"));
  for (auto _ : state) {
    bool done = false;
    std::optional<QString> stored;
    service.downloadUpdate(url, {}, [&](std::optional<QString> path) {
      done = true;
      stored = std::move(path);
    });
    if (!TestHttpServer::runUntil([&] { return done; }) || !stored) state.SkipWithError("the download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_UpdateDownload100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
