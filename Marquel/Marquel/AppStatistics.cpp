// Engine statistics singleton.
#include "AppStatistics.h"

#include <limits>

namespace {
std::once_flag g_InitOnceAppStatistics;
CAppStatistics* gAppStatistics = nullptr;
}  // namespace

const char* ModuleStatsName(ModuleStatsEnum stage) {
  static const char* const kNames[kModuleStatsCount] = {"UE", "ScreenCap", "InVs", "OutVs", "Codec", "Muxer"};
  const int i = int(stage);
  return i >= 0 && i < kModuleStatsCount ? kNames[i] : "";
}

IAppStatistics* getAppStatisticsInstance() {
  std::call_once(g_InitOnceAppStatistics, [] { gAppStatistics = new CAppStatistics(); });
  return gAppStatistics;
}

CAppStatistics::CAppStatistics() : bandwidth_(_nNetworkBWWindowLen, _nNetworkBWIntervalMS) { Reset(); }

void CAppStatistics::resetFpsCountersLocked() {
  counters_.clear();
  for (int s = 0; s < kModuleStatsCount; ++s) counters_[ModuleStatsEnum(s)];
}

void CAppStatistics::ResetFPSCounters() {
  std::lock_guard<std::mutex> g(lock_);
  resetFpsCountersLocked();
}

void CAppStatistics::Reset() {
  std::lock_guard<std::mutex> g(lock_);
  resetFpsCountersLocked();
  lastBWEstimation_ = 0;
  bandwidth_.Reset();
}

void CAppStatistics::AddNetworkSample(uint64_t time, unsigned bytes) {
  std::lock_guard<std::mutex> g(lock_);
  bandwidth_.Add(time, bytes);
  double kbps = 0;
  uint64_t at = 0;
  if (bandwidth_.GetEstimate(kbps, at)) lastBWEstimation_ = kbps;
}

double CAppStatistics::getLastBWEstimation() {
  std::lock_guard<std::mutex> g(lock_);
  return lastBWEstimation_;
}

void CAppStatistics::AddFpsSample(ModuleStatsEnum stage, uint64_t frameTime) {
  std::lock_guard<std::mutex> g(lock_);
  counters_[stage].add(frameTime);
}

void CAppStatistics::GetFps(ModuleStatsEnum stage, double& sinceStart, double& lastSecond) {
  std::lock_guard<std::mutex> g(lock_);
  const FrameRateCounter& c = counters_[stage];
  sinceStart = c.avgSinceStart();
  lastSecond = c.avgLastSecond();
}

void CAppStatistics::SetFps(ModuleStatsEnum stage, double sinceStart, double lastSecond) {
  std::lock_guard<std::mutex> g(lock_);
  FrameRateCounter& c = counters_[stage];
  c.setAvgSinceStart(sinceStart);
  c.setAvgLastSecond(lastSecond);
  c.addRateSample(lastSecond);
}

void CAppStatistics::GetLatency(ModuleStatsEnum stage, double& sinceStart, double& lastSecond) {
  std::lock_guard<std::mutex> g(lock_);
  const FrameRateCounter& c = counters_[stage];
  sinceStart = c.latency();
  lastSecond = c.latencyLastSecond();
}

double CAppStatistics::GetMinFps() {
  std::lock_guard<std::mutex> g(lock_);
  double minFps = std::numeric_limits<double>::max();
  for (int s = 0; s < kReportedModuleStats; ++s) {
    auto it = counters_.find(ModuleStatsEnum(s));
    if (it == counters_.end() || it->second.count() < 1) continue;
    if (it->second.avgLastSecond() < minFps) minFps = it->second.avgLastSecond();
  }
  return minFps;
}

void CAppStatistics::UpdateMuxerStats(MuxerStats& stats) {
  std::lock_guard<std::mutex> g(lock_);
  muxerStats_ = stats;
}

MuxerStats CAppStatistics::GetMuxerStats() {
  std::lock_guard<std::mutex> g(lock_);
  return muxerStats_;
}

void CAppStatistics::UpdateVideoSwitchStats(VideoSwitchStats& stats) {
  std::lock_guard<std::mutex> g(lock_);
  videoSwitchStats_ = stats;
}

VideoSwitchStats CAppStatistics::GetVideoSwitchStats() {
  std::lock_guard<std::mutex> g(lock_);
  return videoSwitchStats_;
}

void CAppStatistics::UpdateHistograms() {
  std::lock_guard<std::mutex> g(lock_);
  for (int s = 0; s < kReportedModuleStats; ++s) {
    auto it = counters_.find(ModuleStatsEnum(s));
    if (it != counters_.end()) it->second.updateHs();
  }
}

FrameRateCounter CAppStatistics::GetCounter(ModuleStatsEnum stage) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = counters_.find(stage);
  return it == counters_.end() ? FrameRateCounter() : it->second;
}
