// The background store: importing a 4000x3000 JPEG (decode, fill-and-crop to 960x540, two PNGs
// written), alone and on several threads at once, and listing every background with 100 of the
// user's files beside the installed built-in sets. The store lies in a private data folder.
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <benchmark/benchmark.h>

#include "UI/Backgrounds/TQBackgroundModel.h"

namespace {

struct BackgroundsBenchSession {
  QTemporaryDir root;
  QString jpeg;

  BackgroundsBenchSession() {
    qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/data")).toUtf8());
    QImage photo(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient gradient(0, 0, 4000, 3000);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(230, 180, 90));
    painter.fillRect(photo.rect(), gradient);
    for (int i = 0; i < 60; ++i)
      painter.fillRect(i * 67, (i * 131) % 2800, 120, 200, QColor::fromHsv((i * 37) % 360, 180, 200));
    painter.end();
    jpeg = root.path() + QStringLiteral("/photo.jpeg");
    photo.save(jpeg, "JPEG", 90);
  }
  QString storeFolder() const { return root.path() + QStringLiteral("/data/Tessivo/custom_background"); }
};

BackgroundsBenchSession& backgroundsBenchSession() {
  static BackgroundsBenchSession session;
  return session;
}

// One import per iteration; each thread removes what it imported, so the store stays small.
void BM_BackgroundImportJpeg4000x3000(benchmark::State& state) {
  const QString jpeg = backgroundsBenchSession().jpeg;
  for (auto _ : state) {
    const TQBackgroundRecord record = TQBackgroundModel::importBG(jpeg);
    if (!record) {
      state.SkipWithError("import failed");
      break;
    }
    record->deleteBackground();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BackgroundImportJpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime()->ThreadRange(1, 4);

void BM_BackgroundAllWith100UserFiles(benchmark::State& state) {
  BackgroundsBenchSession& session = backgroundsBenchSession();
  QDir().mkpath(session.storeFolder() + QStringLiteral("/thumbs"));
  QImage small(32, 18, QImage::Format_RGB32);
  small.fill(Qt::darkGreen);
  for (int i = 0; i < 100; ++i) {
    const QString name = QStringLiteral("/user_%1.png").arg(i);
    small.save(session.storeFolder() + name, "PNG");
    small.save(session.storeFolder() + QStringLiteral("/thumbs") + name, "PNG");
  }
  std::size_t count = 0;
  for (auto _ : state) {
    const TQBackgroundRecords all = TQBackgroundModel::allBackgrounds();
    count = all.size();
    benchmark::DoNotOptimize(all.data());
  }
  state.counters["backgrounds"] = static_cast<double>(count);
  for (int i = 0; i < 100; ++i) {
    const QString name = QStringLiteral("/user_%1.png").arg(i);
    QFile::remove(session.storeFolder() + name);
    QFile::remove(session.storeFolder() + QStringLiteral("/thumbs") + name);
  }
}
BENCHMARK(BM_BackgroundAllWith100UserFiles)->Unit(benchmark::kMillisecond);

}  // namespace
