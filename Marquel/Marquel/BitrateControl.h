// Adaptive video bitrate: from the queue waiting to be sent, the bandwidth estimate and the
// current bitrate, a new bitrate once a second.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

class simpleBuff;

class BitrateControl {
public:
  enum Action { UP = 0, DOWN = 1, KEEP = 2, DROP = 3 };

  BitrateControl();

  // The whole decision: the new bitrate in kbps, or -1 when nothing was decided (too soon after
  // the previous run of any instance, a wait in force, or unusable bandwidth or bitrate).
  int Run(std::list<simpleBuff*>& buffers, float bandwidth, int bitrate);

  // The steps of Run, one by one.
  void UpdateVidFrameAndSize(std::list<simpleBuff*>& buffers);
  void UpdateNetworkState(int bandwidth, int bitrate);
  void UpdateControlState();
  void UpdateLatency(std::list<simpleBuff*>& buffers);
  int CalculateNewBitrate(float bandwidth, int bitrate);
  // "NetStat_" and the queue, ratio and bitrate levels as L, M or H.
  std::string printNetStat() const;

  uint16_t netState() const { return netState_; }
  Action currentAction() const { return Action(action_); }
  Action previousAction() const { return Action(prevAction_); }
  int32_t latency() const { return latency_; }
  int32_t frames() const { return frames_; }
  uint32_t kbits() const { return kbits_; }
  int32_t lastStep() const { return lastStep_; }
  // "UP_700", "KEEP2__700"...: the decision text of the last Run.
  const std::string& decisionText() const { return decision_; }

  static constexpr int kMinBitrate = 200;
  static constexpr int kMaxBitrate = 1000;
  static constexpr int64_t kWaitAfterDropMs = 20000;
  static constexpr int64_t kWaitAfterUpMs = 10000;

private:
  int calculateNewBitrate(float bandwidth, int bitrate, int64_t now);

  uint16_t netState_ = 0;
  int32_t minIntervalMs_ = 1000;
  int32_t lastStep_ = 100;
  int32_t latency_ = 0;
  int32_t frames_ = 0;
  uint32_t kbits_ = 0;
  uint32_t prevKbits_ = 0;
  bool dropFlag_ = false;
  int64_t lastDecisionTime_;
  int32_t prevAction_ = KEEP;
  int32_t action_ = KEEP;
  std::string decision_;

  // Time of the previous Run of any instance (-1 before the first).
  static std::atomic<int64_t> previousRun_;
};
