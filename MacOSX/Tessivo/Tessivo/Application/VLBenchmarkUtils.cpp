/*
 * Runs an external benchmark program once, reads its output line by line and turns the rows it
 * accepts into a frame-rate class. benchmark answers from the saved class if there is one;
 * otherwise it starts the process and the timer, and readOutput feeds whole lines to readLine
 * until two rows are in. The verdict, or the low class on a timeout, is stored before the callback
 * runs. A non-null task_ marks a run in progress: stopTask and cancel clear it first, which makes
 * late output and timeouts harmless. The steps here are not locked and rely on one thread's event
 * loop.
 */
#include "Application/VLBenchmarkUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStringDecoder>
#include <QtCore/QTimer>

#include <limits>
#include <utility>

#include "Services/ApplicationLog.h"
#include "Services/Localization.h"
#include "Services/TQConfig.h"
#include "UI/Dialogs/VLLoadingPopupViewController.h"
#include "UI/Dialogs/VLNotificationWindowController.h"

namespace {

// Rows needed before the run is judged.
constexpr std::size_t kBenchmarkRowsNeeded = 2;
// How long a terminated program may take to leave before it is killed.
constexpr int kBenchmarkKillGraceMs = 2000;

}  // namespace

VLBenchmarkUtils::Setup VLBenchmarkUtils::defaultSetup() {
  Setup setup;
  const QString folder = QCoreApplication::applicationDirPath();
  if (!folder.isEmpty()) {
    setup.program = folder + QStringLiteral("/linpack_cd64");
    setup.input = folder + QStringLiteral("/lininput");
  }
  // Without a folder both paths stay empty, which benchmark reports as a missing input.
  return setup;
}

VLBenchmarkUtils& VLBenchmarkUtils::shared() {
  // As it is not destroyed, the destructor below serves only instances made elsewhere.
  static VLBenchmarkUtils* const instance = new VLBenchmarkUtils(defaultSetup());  // kept to the end
  return *instance;
}

VLBenchmarkUtils::VLBenchmarkUtils(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), timeoutTimer_(new QTimer(this)) {
  timeoutTimer_->setSingleShot(true);
  connect(timeoutTimer_, &QTimer::timeout, this, &VLBenchmarkUtils::handleTimeout);
}

VLBenchmarkUtils::~VLBenchmarkUtils() {
  if (task_ != nullptr) {
    task_->disconnect(this);
    task_->kill();
    task_->waitForFinished(kBenchmarkKillGraceMs);
  }
}

std::optional<VLFPS> VLBenchmarkUtils::savedFPS() {
  const auto stored = TQConfig::storedBenchmarkFps();
  // A stored number that is no known class counts as nothing saved, so the benchmark runs again.
  return stored ? vlfpsFromValue(*stored) : std::nullopt;
}

void VLBenchmarkUtils::benchmark(std::function<void(VLFPS)> callback) {
  if (const auto saved = savedFPS()) {
    if (callback) callback(*saved);
    return;
  }
  if (task_ != nullptr || callback_) return;  // one run per process; the new request is dropped
  callback_ = std::move(callback);
  // Started ahead of the checks, so failWithoutRun has to stop it on each early way out.
  timeoutTimer_->start(setup_.timeout);

  const QFileInfo input(setup_.input);
  if (setup_.input.isEmpty() || !input.isFile()) {
    failWithoutRun(QStringLiteral("no benchmark input at \"%1\"").arg(setup_.input));
    return;
  }
  const QFileInfo program(setup_.program);
  if (setup_.program.isEmpty() || !program.isFile() || !program.isExecutable()) {
    failWithoutRun(QStringLiteral("no benchmark program at \"%1\"").arg(setup_.program));
    return;
  }
  entities_.clear();
  pending_.clear();
  skippingLongLine_ = false;

  auto* task = new QProcess(this);
  task->setProgram(program.absoluteFilePath());
  task->setArguments({input.absoluteFilePath()});
  task->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  connect(task, &QProcess::readyReadStandardOutput, this, &VLBenchmarkUtils::readOutput);
  connect(task, &QProcess::finished, this, [this, task] {
    // Guards against a process that is no longer the current run.
    if (task != task_) return;
    readOutput();
    // The last line may end without a line end.
    if (task_ == task && !skippingLongLine_ && !pending_.isEmpty()) readLine(std::exchange(pending_, {}));
  });
  task->start(QIODevice::ReadOnly);
  if (!task->waitForStarted()) {
    const QString reason = task->errorString();
    delete task;
    failWithoutRun(QStringLiteral("the benchmark program did not start: ") + reason);
    return;
  }
  task_ = task;
  TQ_APPLOG(info, "Benchmark started: " + setup_.program.toStdString());
  showLoadingPopup();
}

void VLBenchmarkUtils::readOutput() {
  if (task_ == nullptr) return;
  pending_ += task_->readAllStandardOutput();
  qsizetype start = 0;
  // Checked on each pass because readLine may end the run by calling stopTask, and lines after the
  // deciding row must not be judged.
  while (task_ != nullptr) {
    const qsizetype end = pending_.indexOf('\n', start);
    if (end < 0) break;
    const qsizetype length = end - start;
    if (skippingLongLine_) {
      // This line end closes a line whose beginning was thrown away, so the piece before it is
      // dropped too.
      skippingLongLine_ = false;
    } else if (length <= kMaxLineBytes) {
      readLine(pending_.mid(start, length));
    }
    start = end + 1;
  }
  pending_.remove(0, start);
  // Keeps the buffer bounded when no line end comes. With 5000 bytes and no line end, they are
  // cleared and the rest of that line is skipped up to its end; a line of exactly 4096 bytes is
  // still read.
  if (pending_.size() > kMaxLineBytes) {
    pending_.clear();
    skippingLongLine_ = true;
  }
}

void VLBenchmarkUtils::readLine(const QByteArray& line) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(line);
  // The decoder is made anew for each line, so a bad byte sequence spoils only its own line.
  // Headings and other text without "pass" end here as well.
  if (decoder.hasError() || !text.contains(QStringLiteral("pass"))) return;
  // Blanks only: tabs stay inside the pieces.
  const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (pieces.size() != 8) return;
  entities_.push_back(VLBenchmarkEntity::fromPieces(pieces));
  TQ_APPLOG(debug, "Benchmark row: " + entities_.back().description().toStdString());
  if (entities_.size() >= kBenchmarkRowsNeeded) {
    // Stopped before judging, so task_ is already null when the callback runs and a pending
    // timeout finds nothing to do.
    stopTask();
    evaluateResults();
  }
}

void VLBenchmarkUtils::evaluateResults() {
  timeoutTimer_->stop();
  const VLFPS fps = vlfpsForGflops(VLBenchmarkEntity::lastInOrder(entities_).gflops);
  TQConfig::storeBenchmarkFps(static_cast<qint64>(fps));
  TQ_APPLOG(info, "Benchmark class: " + std::to_string(static_cast<int>(fps)));
  // A copy is called, so the function stays alive even if it calls cancel, which clears callback_.
  const auto callback = callback_;  // kept: later requests find the saved class
  if (callback) callback(fps);
  dismissLoadingPopup();
}

void VLBenchmarkUtils::handleTimeout() {
  if (task_ == nullptr) return;
  stopTask();
  TQ_APPLOG(warning, "Benchmark timed out");
  // Stored like a real verdict, so the next request gets the low class at once and does not wait
  // out another run.
  TQConfig::storeBenchmarkFps(static_cast<qint64>(VLFPS::low));
  const auto callback = callback_;
  if (callback) callback(VLFPS::low);
  dismissLoadingPopup();
}

void VLBenchmarkUtils::failWithoutRun(const QString& reason) {
  // Nothing ran: nothing is stored and the utility is idle again, so a later request retries.
  timeoutTimer_->stop();
  TQ_APPLOG(error, "Benchmark not run: " + reason.toStdString());
  // Emptied before the call, because a callback that asks again would otherwise be dropped by the
  // pending check in benchmark.
  auto callback = std::exchange(callback_, nullptr);
  if (callback) callback(VLFPS::low);
}

void VLBenchmarkUtils::cancel() {
  timeoutTimer_->stop();
  callback_ = nullptr;
  QProcess* task = std::exchange(task_, nullptr);
  if (task != nullptr) {
    task->disconnect(this);
    task->terminate();
    // Blocks the caller, unlike stopTask: up to 2000 ms after the polite request and up to 2000 ms
    // more after the kill.
    if (!task->waitForFinished(kBenchmarkKillGraceMs)) {
      task->kill();
      task->waitForFinished(kBenchmarkKillGraceMs);
    }
    delete task;
    TQ_APPLOG(info, "Benchmark cancelled");
  }
  dismissLoadingPopup();
}

void VLBenchmarkUtils::stopTask() {
  QProcess* task = std::exchange(task_, nullptr);
  if (task == nullptr) return;
  task->disconnect(this);
  // The program has already ended, for example when its unfinished last line completed the second
  // row. No further finished signal will come, so deletion is requested here; it is deferred
  // because the process may still be emitting.
  if (task->state() == QProcess::NotRunning) {
    task->deleteLater();
    return;
  }
  connect(task, &QProcess::finished, task, &QObject::deleteLater);
  task->terminate();
  // The process is the timer's context object, so if it ends and is deleted within the 2000 ms,
  // the kill is never called.
  QTimer::singleShot(kBenchmarkKillGraceMs, task, [task] { task->kill(); });
}

void VLBenchmarkUtils::showLoadingPopup() {
  loadingContent_ = std::make_unique<VLLoadingPopupViewController>();
  loadingContent_->setMessage(tessivo::localized(QStringLiteral("optimazing_fps")));
  loadingPopup_ = std::make_unique<VLNotificationWindowController>();
  // The popup gets a bare pointer; loadingContent_ keeps ownership and has to outlive the showing.
  loadingPopup_->show(loadingContent_.get(), std::nullopt, false, std::numeric_limits<double>::infinity());
}

void VLBenchmarkUtils::dismissLoadingPopup() {
  // Null when no run has got as far as showing it, as when cancel is called on an idle instance.
  if (loadingPopup_) loadingPopup_->dismiss();
}
