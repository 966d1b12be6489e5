// A background store for one test: private XDG folders (settings and the user's store) and a
// built-in set of small pictures (free 000-010, paid 000-006) in a folder of its own, with the
// import clock fixed unless a test moves it.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "event_pump.h"
#include "Services/ApplicationLog.h"
#include "UI/Backgrounds/TQBackgroundModel.h"
#include "settings_env.h"

class BackgroundStoreFixture : public testing::Test {
 protected:
  static constexpr qint64 kImportSeconds = 1700000000;

  BackgroundStoreFixture() {
    makeBuiltIns("Free", "free", 11);
    makeBuiltIns("Paid", "paid", 7);
    TQBackgroundModel::Environment env;
    env.builtInFolder = builtIns_.path();
    env.secondsNow = [this] { return seconds_.load(); };
    TQBackgroundModel::setEnvironment(env);
    tessivo::applog::setDestinations({std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)});
  }
  ~BackgroundStoreFixture() override {
    tessivo::applog::setDestinations({});
    TQBackgroundModel::setEnvironment({});
  }

  QString builtInFolder() const { return builtIns_.path(); }
  QString storeFolder() const { return home_.path() + QStringLiteral("/.local/share/Tessivo/custom_background"); }
  QString thumbsFolder() const { return storeFolder() + QStringLiteral("/thumbs"); }
  // A folder for the pictures a test offers for import.
  QString picturesFolder() const { return pictures_.path(); }
  std::string logged() {
    tessivo::applog::flush();
    return log_.str();
  }

  // The names of a list, in order.
  static std::vector<std::string> names(const TQBackgroundRecords& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r->name.value_or(QStringLiteral("<none>")).toStdString());
    return out;
  }
  // Names of a store folder's files, sorted.
  static QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  // A picture file made by the test, in picturesFolder().
  QString writePicture(const QString& fileName, const QImage& image, const char* format) const {
    const QString path = pictures_.path() + QLatin1Char('/') + fileName;
    EXPECT_TRUE(image.save(path, format)) << path.toStdString();
    return path;
  }
  QString writeBytes(const QString& fileName, const QByteArray& bytes) const {
    const QString path = pictures_.path() + QLatin1Char('/') + fileName;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  static bool pumpUntil(const std::function<bool()>& condition) {
    return ui_test::pumpUntil(condition, std::chrono::seconds(20));
  }

  ScopedHome home_;
  std::atomic<qint64> seconds_{kImportSeconds};

 private:
  void makeBuiltIns(const QString& folder, const QString& prefix, int count) {
    QDir().mkpath(builtIns_.path() + QLatin1Char('/') + folder + QStringLiteral("/thumbs"));
    for (int i = 0; i < count; ++i) {
      const QString file = QStringLiteral("%1_%2.png").arg(prefix).arg(i, 3, 10, QLatin1Char('0'));
      QImage image(16, 9, QImage::Format_RGB32);
      image.fill(QColor::fromHsv((i * 31 + (prefix == QLatin1String("paid") ? 180 : 0)) % 360, 200, 220));
      image.save(builtIns_.path() + QLatin1Char('/') + folder + QLatin1Char('/') + file, "PNG");
      image.save(builtIns_.path() + QLatin1Char('/') + folder + QStringLiteral("/thumbs/") + file, "PNG");
    }
  }

  QTemporaryDir builtIns_;
  QTemporaryDir pictures_;
  std::ostringstream log_;
};
