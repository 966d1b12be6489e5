// Imports on several threads at once, as several panels' workers may run them: pictures of one
// name in one second each get a file of their own, whole.
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "backgrounds_fixture.h"

class BackgroundImports : public BackgroundStoreFixture {};

TEST_F(BackgroundImports, ConcurrentImportsOfOneNameKeepEveryPicture) {
  constexpr int kThreads = 4;
  constexpr int kEach = 3;
  std::vector<QString> sources;
  for (int t = 0; t < kThreads; ++t) {
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(t * 80, 255, 255));
    // One base name for all: "photo" in folders of their own.
    const QString folder = picturesFolder() + QStringLiteral("/t%1").arg(t);
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + QStringLiteral("/photo.png"), "PNG"));
    sources.push_back(folder + QStringLiteral("/photo.png"));
  }
  std::vector<std::vector<TQBackgroundRecord>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) results[static_cast<std::size_t>(t)].push_back(TQBackgroundModel::importBG(sources[static_cast<std::size_t>(t)]));
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<QString> names;
  for (int t = 0; t < kThreads; ++t) {
    for (const auto& record : results[static_cast<std::size_t>(t)]) {
      ASSERT_NE(record, nullptr) << logged();
      names.insert(*record->name);
      // Each file holds its own thread's picture.
      const QImage stored(*record->name);
      ASSERT_EQ(stored.size(), QSize(960, 540));
      EXPECT_EQ(stored.pixelColor(480, 270).hue(), QColor::fromHsv(t * 80, 255, 255).hue());
      EXPECT_TRUE(QFileInfo(*record->thumb).isFile());
    }
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(filesIn(storeFolder()).size(), kThreads * kEach);
  EXPECT_EQ(filesIn(thumbsFolder()).size(), kThreads * kEach);
}
