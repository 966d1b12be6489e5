// Frame-rate and microphone-level warnings.
#include "MediaQualityMonitor.h"

#include "AppStatistics.h"
#include "AudioCaptureMac.h"
#include "MediaCoreIFace.h"
#include "NotificationCenter.h"
#include "clockUtil.h"

// Starting from the current time delays the first check by a full period. The engine is not owned.
MediaQualityMonitor::MediaQualityMonitor(MediaCoreIFace* engine)
    : lastCheck_(int64_t(clockUtil::now())), engine_(engine) {}

void MediaQualityMonitor::reset() {
  lastCheck_ = int64_t(clockUtil::now());
  fpsAvg_.reset();
  micAvg_.reset();
}

void MediaQualityMonitor::check() {
  const int64_t now = int64_t(clockUtil::now());
  // Exactly 1000 ms is still too early and 1001 ms runs. After a gap of 5000 ms one check runs,
  // not five.
  if (now - lastCheck_ <= _samplingPeriod) return;
  lastCheck_ = now;
  fpsCheck();
  micGainCheck();
  getAppStatisticsInstance()->UpdateHistograms();
}

bool MediaQualityMonitor::fpsCheck() {
  fpsAvg_.add(getAppStatisticsInstance()->GetMinFps());
  double avg = 0;
  // No warning while the average is unavailable; the negated comparison also keeps a NaN average
  // silent.
  if (!fpsAvg_.avg(avg) || !(avg < minFps_)) return false;
  getNotificationCenter()->LowFrameRateWarning();
  return true;
}

bool MediaQualityMonitor::micGainCheck() {
  if (!engine_) return false;
  // Holding the shared pointer keeps the microphone object alive while its level is read.
  const std::shared_ptr<CAudioCaptureMac> mic = engine_->getMic();
  if (!mic) return false;
  micAvg_.add(mic->GetMicVU());
  double avg = 0;
  if (!micAvg_.avg(avg) || !(avg < minMicLevel_)) return false;
  getNotificationCenter()->BadAudioWarning("The audio is very low.");
  return true;
}
