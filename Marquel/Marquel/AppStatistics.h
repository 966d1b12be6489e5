// Process-wide statistics of the engine: stage frame rates, network bandwidth, muxer and
// video-switch records.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "FrameRateCounter.h"
#include "NetworkBandwidthCounter.h"

class CVideoSwitchOutputBase;

// Engine stages with a frame-rate counter.
enum ModuleStatsEnum {
  MS_UE = 0,         // extraction engine, set by the facade
  MS_SCREENCAP = 1,  // screen capture reads
  MS_INVS = 2,       // video switch input thread
  MS_OUTVS = 3,      // video switch output thread
  MS_CODEC = 4,
  MS_MUXER = 5,      // kept, not reported
};
constexpr int kModuleStatsCount = 6;
// The stages whose rates count for the minimum, the histograms and the report.
constexpr int kReportedModuleStats = 5;

// The stage's name in the performance report; "" for values outside the enumeration.
const char* ModuleStatsName(ModuleStatsEnum stage);

struct MuxerStats {
  int64_t videoBytes = 0;
  int64_t audioBytes = 0;
  int64_t videoFrames = 0;
  int64_t audioFrames = 0;
};

struct VideoSwitchStats {
  int32_t freeFrames = 0;
  double freeFramesMean = 0;
  int32_t readyFrames = 0;
  int32_t invalidFrames = 0;
  int32_t droppedFrames = 0;
};

// Slot order is part of the interface.
class IAppStatistics {
public:
  virtual void AddNetworkSample(uint64_t time, unsigned bytes) = 0;
  virtual void AddAudioSinkQueueUtilization(double use) = 0;
  virtual void SetDebug(bool debug) = 0;
  virtual double getLastBWEstimation() = 0;
  virtual void Reset() = 0;
  virtual void AddFpsSample(ModuleStatsEnum stage, uint64_t frameTime) = 0;
  virtual void GetFps(ModuleStatsEnum stage, double& sinceStart, double& lastSecond) = 0;
  virtual double GetMinFps() = 0;
  virtual void SetFps(ModuleStatsEnum stage, double sinceStart, double lastSecond) = 0;
  virtual void GetLatency(ModuleStatsEnum stage, double& sinceStart, double& lastSecond) = 0;
  virtual void UpdateMuxerStats(MuxerStats& stats) = 0;
  virtual MuxerStats GetMuxerStats() = 0;
  virtual void UpdateVideoSwitchStats(VideoSwitchStats& stats) = 0;
  virtual VideoSwitchStats GetVideoSwitchStats() = 0;
  virtual void BeginPerformanceSampling() = 0;
  virtual void EndPerformanceSampling() = 0;
  virtual std::string basicPCInfo() = 0;
  virtual std::string fpsInfo() = 0;
  virtual std::string GetVideoSwitchStatsString() = 0;
  virtual void UpdateHistograms() = 0;
  virtual ~IAppStatistics() = default;
};

// One lock guards everything: the switch's input and output threads, the facade's caller and
// the quality check all write at once.
class CAppStatistics : public IAppStatistics {
public:
  static constexpr int _nNetworkBWWindowLen = 10;
  static constexpr int _nNetworkBWIntervalMS = 2000;

  CAppStatistics();

  void AddNetworkSample(uint64_t time, unsigned bytes) override;
  void AddAudioSinkQueueUtilization(double) override {}
  void SetDebug(bool) override {}
  double getLastBWEstimation() override;
  void Reset() override;
  void AddFpsSample(ModuleStatsEnum stage, uint64_t frameTime) override;
  void GetFps(ModuleStatsEnum stage, double& sinceStart, double& lastSecond) override;
  // Smallest last-window rate among the reported stages that have rate samples; the largest
  // double when none has.
  double GetMinFps() override;
  void SetFps(ModuleStatsEnum stage, double sinceStart, double lastSecond) override;
  void GetLatency(ModuleStatsEnum stage, double& sinceStart, double& lastSecond) override;
  void UpdateMuxerStats(MuxerStats& stats) override;
  MuxerStats GetMuxerStats() override;
  void UpdateVideoSwitchStats(VideoSwitchStats& stats) override;
  VideoSwitchStats GetVideoSwitchStats() override;
  void BeginPerformanceSampling() override;
  void EndPerformanceSampling() override;
  std::string basicPCInfo() override;
  std::string fpsInfo() override;
  std::string GetVideoSwitchStatsString() override;
  void UpdateHistograms() override;

  void ResetFPSCounters();
  // Whether the video switch has an output named "live" (looked up once).
  bool getLiveOutput();
  // A copy of one stage's counter (zeroed when the stage has none).
  FrameRateCounter GetCounter(ModuleStatsEnum stage);

private:
  void resetFpsCountersLocked();
  // Asks the engine's video switch to push fresh statistics here.
  void refreshVideoSwitchStats();

  std::mutex lock_;
  CNetworkBandwidthCounter bandwidth_;
  double lastBWEstimation_ = 0;
  CVideoSwitchOutputBase* liveOutput_ = nullptr;
  std::map<ModuleStatsEnum, FrameRateCounter> counters_;
  MuxerStats muxerStats_;
  VideoSwitchStats videoSwitchStats_;
  std::string beginTime_;
  int64_t beginTimeMs_ = 0;
  std::string DisplayInitial, DisplayFinal, HDDInitial, HDDFinal, DWMInitial, DWNFinal;
  std::string basicPCInfo_, fpsInfo_, videoSwitchStatsString_;
};

// The singleton, created once (safe against concurrent first calls) and never destroyed.
IAppStatistics* getAppStatisticsInstance();
