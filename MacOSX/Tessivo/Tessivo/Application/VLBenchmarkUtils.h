// Rates the processor once with the benchmark program beside the executable and keeps the frame-rate
// class it earns under "fps" in the settings file.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Services/VLBenchmarkEntity.h"

class QProcess;
class QTimer;
class VLLoadingPopupViewController;
class VLNotificationWindowController;

class VLBenchmarkUtils : public QObject {
  Q_OBJECT

 public:
  struct Setup {
    QString program;  // the benchmark program, run with the input file as its one argument
    QString input;
    std::chrono::milliseconds timeout{30000};
  };
  // The program "linpack_cd64" and its input "lininput", both in the executable's folder.
  static Setup defaultSetup();
  static VLBenchmarkUtils& shared();

  explicit VLBenchmarkUtils(Setup setup, QObject* parent = nullptr);
  ~VLBenchmarkUtils() override;

  // The class saved under "fps"; none for any value but 15, 20 and 30.
  static std::optional<VLFPS> savedFPS();

  // Calls back at once with a saved class. Otherwise starts one run unless a run or request is
  // pending (then the new callback is dropped); the callback gets the class on the main thread when
  // the run ends, or `low` (nothing stored) when the program or its input is missing or won't start.
  void benchmark(std::function<void(VLFPS)> callback);

  // Ends a run without a verdict (the application is being stopped): the program is stopped and
  // waited for, briefly; nothing is stored and no callback runs.
  void cancel();

  bool running() const { return task_ != nullptr; }
  const std::vector<VLBenchmarkEntity>& entities() const { return entities_; }
  VLNotificationWindowController* loadingPopup() const { return loadingPopup_.get(); }

  // Longest output line read; longer ones are skipped whole.
  static constexpr qsizetype kMaxLineBytes = 4096;

 private:
  void readOutput();
  void readLine(const QByteArray& line);
  void evaluateResults();
  void handleTimeout();
  void failWithoutRun(const QString& reason);
  void stopTask();
  void showLoadingPopup();
  void dismissLoadingPopup();

  Setup setup_;
  QProcess* task_ = nullptr;
  std::vector<VLBenchmarkEntity> entities_;
  std::function<void(VLFPS)> callback_;
  // The window goes after its content, as the popup's owners do.
  std::unique_ptr<VLNotificationWindowController> loadingPopup_;
  std::unique_ptr<VLLoadingPopupViewController> loadingContent_;
  QTimer* timeoutTimer_ = nullptr;
  QByteArray pending_;
  bool skippingLongLine_ = false;
};
