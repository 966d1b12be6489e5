// Passing engine reports on, once-only reports guarded by a flag table.
#include "NotificationCenter.h"

#include "AppInfoInstance.h"
#include "vmolog.h"

namespace {
// Forwards warnings and errors to the engine interface, which is looked up once when the singleton
// is built. Each report goes through engine(), which logs and yields null when there is no engine.
// The once-only reports first have to pass firstReport, which tests and sets a flag under the
// mutex; Reset re-arms them. The lock is released before the engine is called, so an engine
// callback may report again or call Reset without deadlocking on it.
vmo::logapi::Logger gNotificationCenterLog("MediaCore");
}

NotificationCenter::NotificationCenter() : engine_(GetAppInfoInstace()) {}

NotificationCenter* getNotificationCenter() {
  // Initialization of a function-local static is thread-safe, and as the object is never deleted,
  // reports made during process exit still find it.
  static NotificationCenter* const center = new NotificationCenter();
  return center;
}

bool NotificationCenter::firstReport(NotificationEventId id) {
  std::lock_guard<std::mutex> lock(flagsMutex_);
  // A missing entry is inserted as false, so the first report passes even if Reset has never run.
  // Test and set share one lock, so of two threads reporting together only one gets true.
  bool& reported = flags_[id];
  if (reported) return false;
  reported = true;
  return true;
}

InternalMediaCoreIFace* NotificationCenter::engine(const char* report) {
  if (!engine_) VMOLOG(gNotificationCenterLog, 3, report << ": no engine to report to");
  return engine_;
}

void NotificationCenter::Reset() {
  std::lock_guard<std::mutex> lock(flagsMutex_);
  flags_.clear();
  // Walks the enum by number: ids must stay contiguous, with these two as first and last.
  for (int id = kBroadcastError; id <= kBadAudioWarning; ++id) flags_[NotificationEventId(id)] = false;
}

void NotificationCenter::BroadcastError(std::string error) {
  if (auto* e = engine("BroadcastError")) e->BroadcastError(std::move(error));
}

void NotificationCenter::BroadcastConnectFailed(std::string error) {
  if (auto* e = engine("BroadcastConnectFailed")) e->BroadcastConnectFailed(std::move(error));
}

void NotificationCenter::BroadcastDisconnected(std::string error) {
  if (auto* e = engine("BroadcastDisconnected")) e->BroadcastDisconnected(std::move(error));
}

void NotificationCenter::LowBitrateWarning() {
  if (auto* e = engine("LowBitrateWarning")) e->LowBitrateWarning();
}

void NotificationCenter::AudioInputError(std::string error) {
  if (auto* e = engine("AudioInputError")) e->AudioInputError(std::move(error));
}

void NotificationCenter::LowDiskWarning() {
  if (!firstReport(kLowDiskWarning)) return;
  if (auto* e = engine("LowDiskWarning")) e->LowDiskWarning();
}

void NotificationCenter::NoDiskSpaceError(bool fatal) {
  if (!firstReport(kNoDiskSpaceError)) return;
  if (auto* e = engine("NoDiskSpaceError")) e->NoDiskSpaceError(fatal);
}

void NotificationCenter::RecordError(std::string error) {
  if (!firstReport(kRecordError)) return;
  if (auto* e = engine("RecordError")) e->RecordError(std::move(error));
}

void NotificationCenter::LowFrameRateWarning() {
  if (!firstReport(kLowFrameRateWarning)) return;
  if (auto* e = engine("LowFrameRateWarning")) e->LowFrameRateWarning();
}

void NotificationCenter::BadAudioWarning(std::string warning) {
  if (!firstReport(kBadAudioWarning)) return;
  if (auto* e = engine("BadAudioWarning")) e->BadAudioWarning(std::move(warning));
}
