// Engine statistics singleton.
#include "AppStatistics.h"

#include <limits>

#include "AppInfoInstance.h"
#include "IVideoSwitch.h"
#include "ScreenCaptureInput.h"
#include "clockUtil.h"
#include "debugUtil.h"
#include "tstringFormat.h"
#include "vmolog.h"

namespace {
// Collects frame rates per engine stage, network bandwidth, muxer totals and video-switch counts
// from several threads, and turns them into text reports. Producers push samples through the Add,
// Set and Update calls, and readers get copies, with lock_ taken inside the calls that touch this
// state. Reads of muxer and switch records first ask the video switch for fresh numbers, and that
// request must run without lock_ because the answer comes back through an Update call. A
// performance run is bracketed by BeginPerformanceSampling, which clears the counters, and
// EndPerformanceSampling, which builds the report strings.
vmo::logapi::Logger gAppStatisticsLog("AppStatistics");
std::once_flag g_InitOnceAppStatistics;
std::once_flag g_InitOnceLiveStatistics;

// Looks the switch up on each call instead of caching it, and gives null when there is no engine,
// so callers have to test the result.
IVideoSwitch* videoSwitch() {
  InternalMediaCoreIFace* engine = GetAppInfoInstace();
  return engine ? engine->getVideoSwitch() : nullptr;
}
CAppStatistics* gAppStatistics = nullptr;
}  // namespace

const char* ModuleStatsName(ModuleStatsEnum stage) {
  // Indexed by the enum value, so the names must stay in the order of ModuleStatsEnum.
  static const char* const kNames[kModuleStatsCount] = {"UE", "ScreenCap", "InVs", "OutVs", "Codec", "Muxer"};
  const int i = int(stage);
  // Value 2 gives "InVs"; -1 or 6 falls outside the table and gives the empty string.
  return i >= 0 && i < kModuleStatsCount ? kNames[i] : "";
}

IAppStatistics* getAppStatisticsInstance() {
  std::call_once(g_InitOnceAppStatistics, [] { gAppStatistics = new CAppStatistics(); });
  return gAppStatistics;
}

CAppStatistics::CAppStatistics() : bandwidth_(_nNetworkBWWindowLen, _nNetworkBWIntervalMS) { Reset(); }

// The caller must already hold lock_; the mutex is not recursive, so locking again here would
// deadlock Reset and BeginPerformanceSampling.
void CAppStatistics::resetFpsCountersLocked() {
  counters_.clear();
  // Indexing the map creates a fresh counter for each of the six stages, so later lookups find an
  // entry even before the first sample.
  for (int s = 0; s < kModuleStatsCount; ++s) counters_[ModuleStatsEnum(s)];
}

void CAppStatistics::ResetFPSCounters() {
  std::lock_guard<std::mutex> g(lock_);
  resetFpsCountersLocked();
}

// Clears rates and bandwidth only; the muxer and switch records and the report strings keep their
// last values.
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
  // When the counter cannot give an estimate yet, the previous one stays in place.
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

// For a stage whose rates are measured elsewhere: both averages are overwritten, and the
// last-second rate is also recorded as a sample for the mean, deviation and histogram.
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
  // Starting from the largest double lets any real rate replace it. With UE at 30, ScreenCap at 24
  // and no samples in the other stages the result is 24; with no samples at all this start value
  // is returned, so callers must expect it.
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

void CAppStatistics::refreshVideoSwitchStats() {
  // Outside the lock: the switch reports back through UpdateVideoSwitchStats.
  if (IVideoSwitch* vs = videoSwitch()) vs->updateStats();
}

// The refresh has to finish before lock_ is taken, since the switch may write its numbers through
// this object during the call.
MuxerStats CAppStatistics::GetMuxerStats() {
  refreshVideoSwitchStats();
  std::lock_guard<std::mutex> g(lock_);
  return muxerStats_;
}

void CAppStatistics::UpdateVideoSwitchStats(VideoSwitchStats& stats) {
  std::lock_guard<std::mutex> g(lock_);
  videoSwitchStats_ = stats;
}

VideoSwitchStats CAppStatistics::GetVideoSwitchStats() {
  refreshVideoSwitchStats();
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
  // Uses find so that asking for an unknown stage does not add an entry to the map.
  auto it = counters_.find(stage);
  return it == counters_.end() ? FrameRateCounter() : it->second;
}

bool CAppStatistics::getLiveOutput() {
  // The lookup runs outside lock_, which is held only to store the pointer and then again to read
  // it.
  std::call_once(g_InitOnceLiveStatistics, [this] {
    CVideoSwitchOutputBase* out = nullptr;
    IVideoSwitch* vs = videoSwitch();
    if (vs && vs->getOutput("live", &out)) {
      std::lock_guard<std::mutex> g(lock_);
      liveOutput_ = out;
    }
  });
  std::lock_guard<std::mutex> g(lock_);
  return liveOutput_ != nullptr;
}

void CAppStatistics::BeginPerformanceSampling() {
  const std::string begin = debugUtil::now();
  std::lock_guard<std::mutex> g(lock_);
  // Clearing the counters here limits the later report to frames seen during this run.
  resetFpsCountersLocked();
  beginTime_ = begin;
  beginTimeMs_ = int64_t(clockUtil::now());
}

// All questions to the switch come before lock_ is taken, because GetVideoSwitchStats locks it
// too. The capture name stays "Best" when there is no switch, no "screen" input, or no capture
// type to be had.
void CAppStatistics::EndPerformanceSampling() {
  std::string capture = "Best";
  if (IVideoSwitch* vs = videoSwitch()) {
    CVideoSwitchInputBase* in = nullptr;
    qdImglib::CaptureType type = qdImglib::CAPTURE_BEST;
    if (vs->getInput("screen", &in)) {
      // The switch hands out its inputs by base pointer, so the cast checks that this one really
      // is a screen capture.
      auto* screen = dynamic_cast<CScreenCaptureInput*>(in);
      if (screen && screen->getScreenCaptureType(type)) capture = qdImglib::CaptureTypeStr(type);
    }
  }
  const VideoSwitchStats vss = GetVideoSwitchStats();

  std::lock_guard<std::mutex> g(lock_);
  // Start 1000 and now 61000 give 60000, which appears in the report as "Length:60000 ".
  const int64_t length = int64_t(clockUtil::now()) - beginTimeMs_;
  std::string basic;
  auto field = [&basic](const char* label, const std::string& value) { basic += label + value + " "; };
  field("BeginTime:", beginTime_);
  field("Length:", std::to_string(length));
  field("DisplayInitial:", DisplayInitial);
  field("DisplayFinal:", DisplayFinal);
  field("DWMInitial:", DWMInitial);
  field("DWNFinal:", DWNFinal);
  field("ScrCapAPI:", capture);
  field("HDDInitial:", HDDInitial);
  field("HDDFinal:", HDDFinal);
  basicPCInfo_ = basic;
  VMOLOG(gAppStatisticsLog, 0, basicPCInfo_);

  std::string fps;
  for (int s = 0; s < kReportedModuleStats; ++s) {
    auto it = counters_.find(ModuleStatsEnum(s));
    // Stages without samples are left out, as a mean or minimum over nothing would mislead.
    if (it == counters_.end() || it->second.count() < 1) continue;
    const FrameRateCounter& c = it->second;
    fps += std::string(ModuleStatsName(ModuleStatsEnum(s))) + ": " +
           tstringFormat("mean:%f std:%f max:%f min:%f count:%f", c.mean(), c.std(), c.max(), c.min(), c.count()) +
           "\n" + c.getHist().prettyPrint() + "\n";
  }
  fpsInfo_ = fps;
  VMOLOG(gAppStatisticsLog, 0, fpsInfo_);

  // Built from the copy taken before the lock; a free-frame mean of 2.5 prints as 2.500.
  videoSwitchStatsString_ = tstringFormat("InvalidFrames:%d DroppedFrame: %d FreeFramesMean:%.3f", vss.invalidFrames,
                                          vss.droppedFrames, vss.freeFramesMean);
}

std::string CAppStatistics::basicPCInfo() {
  std::lock_guard<std::mutex> g(lock_);
  return basicPCInfo_;
}

std::string CAppStatistics::fpsInfo() {
  std::lock_guard<std::mutex> g(lock_);
  return fpsInfo_;
}

std::string CAppStatistics::GetVideoSwitchStatsString() {
  std::lock_guard<std::mutex> g(lock_);
  return videoSwitchStatsString_;
}
