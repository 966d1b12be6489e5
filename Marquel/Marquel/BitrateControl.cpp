// Bitrate decision from network state and action table.
#include "BitrateControl.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "clockUtil.h"
#include "simpleBuff.h"
#include "tstringFormat.h"
#include "vmolog.h"

namespace {
// Turns the send queue, the bandwidth estimate and the current bitrate into a new bitrate. Run
// allows one pass per interval across all instances, then measures the queue, packs three levels
// into netState_, picks an action from them and applies it. The steps pass their results on
// through members, so their order matters: UpdateControlState reads netState_ and also latency_,
// which at that point still holds the previous pass's value.
vmo::logapi::Logger gBitrateControlLog("BitrateControl");

const char* const kActionNames[] = {"UP", "DOWN", "KEEP1", "DROP"};

// The bandwidth as an integer, or false for NaN and values beyond int.
bool bandwidthToInt(float bandwidth, int& out) {
  // NaN fails both comparisons and so is refused. The upper bound is exclusive because float
  // cannot hold the largest int and would round it up to 2147483648.
  if (!(bandwidth >= float(std::numeric_limits<int>::min()) && bandwidth < 2147483648.0f)) return false;
  out = int(bandwidth);
  return true;
}

// The lower bound belongs to the higher level: with 500 and 800, 499 gives 0, 500 gives 1 and 800
// gives 2.
int levelOf(int64_t v, int64_t low, int64_t high) { return v < low ? 0 : v < high ? 1 : 2; }
}  // namespace

std::atomic<int64_t> BitrateControl::previousRun_{-1};

BitrateControl::BitrateControl() : lastDecisionTime_(int64_t(clockUtil::now())) {}

int BitrateControl::Run(std::list<simpleBuff*>& buffers, float bandwidth, int bitrate) {
  const int64_t now = int64_t(clockUtil::now());
  int64_t prev = previousRun_.load();
  // Of several first callers one swaps in its time and keeps prev at -1. The others get the stored
  // time in prev and go on to the interval test.
  while (prev == -1 && !previousRun_.compare_exchange_weak(prev, now)) {
  }
  if (prev == -1) return -1;  // the first run only starts the clock
  // A call that comes too early does not move previousRun_, so frequent calls cannot put off the
  // next pass.
  if (now - prev < minIntervalMs_) return -1;
  previousRun_.store(now);

  int bw = 0;
  if (bitrate <= 0 || !bandwidthToInt(bandwidth, bw)) {
    VMOLOG(gBitrateControlLog, 3, "no decision for bandwidth " << bandwidth << " and bitrate " << bitrate);
    return -1;
  }

  UpdateVidFrameAndSize(buffers);
  UpdateNetworkState(bw, bitrate);
  UpdateControlState();
  UpdateLatency(buffers);
  const int result = calculateNewBitrate(bandwidth, bitrate, now);

  // KEEP1 is a decision to stay, while KEEP2_ marks a pass that ended in a wait.
  decision_ = result != -1 ? tstringFormat("%s_%d", kActionNames[action_], result)
                           : tstringFormat("%s_%d", "KEEP2_", bitrate);
  VMOLOG(gBitrateControlLog, 0, "\n" << printNetStat() << "Accumulate: " << kbits_ << ", " << decision_ << " \t(" << bw
                       << " kbps)\n" << "latency " << latency_ << "\n");
  return result;
}

void BitrateControl::UpdateVidFrameAndSize(std::list<simpleBuff*>& buffers) {
  // Kept for the DOWN case, which compares the two queue sizes.
  prevKbits_ = kbits_;
  int32_t frames = 0;
  uint64_t bytes = 0;
  for (const simpleBuff* b : buffers) {
    // An empty buffer is no frame and has no first byte to read.
    if (!b || !b->data || b->len == 0) continue;
    if ((b->data[0] & 0x1F) == 9) ++frames;  // H.264 access unit delimiter: one per video frame
    bytes += b->len;
  }
  frames_ = frames;
  kbits_ = uint32_t(std::min<uint64_t>(bytes * 8 / 1000, std::numeric_limits<uint32_t>::max()));
}

void BitrateControl::UpdateNetworkState(int bandwidth, int bitrate) {
  if (bitrate <= 0) return;  // no ratio to a bitrate of nothing
  const int64_t ratio = int64_t(bandwidth) * 100 / bitrate;
  const int b = levelOf(bitrate, 500, 800);
  const int r = levelOf(ratio, 50, 80);
  const int q = levelOf(kbits_, 200, 500);
  // One hex digit per level. Bitrate 700, bandwidth 420 (ratio 60) and 600 queued kbits give 1 + 1
  // * 16 + 2 * 256 = 0x211, printed as "NetStat_HMM".
  netState_ = uint16_t(b + r * 16 + q * 256);
}

void BitrateControl::UpdateControlState() {
  // KEEP is not recorded, so prevAction_ holds the last real change however many quiet passes
  // follow.
  if (action_ != KEEP) prevAction_ = action_;
  const int b = netState_ & 0xF, r = (netState_ >> 4) & 0xF, q = (netState_ >> 8) & 0xF;
  int action = KEEP;
  if (q == 0) {
    action = UP;
  } else if (q == 1) {
    if (r == 0) action = b == 0 ? KEEP : DOWN;
    else if (r == 1) action = KEEP;
    else action = b == 2 ? DOWN : KEEP;
  } else {
    if (r == 0) action = b == 0 ? DOWN : DROP;
    else if (r == 1) action = b == 0 ? DOWN : (latency_ > 2000 ? DROP : DOWN);
    else action = DOWN;
  }
  if (dropFlag_) {
    VMOLOG(gBitrateControlLog, 0, "drop bitrate because drop flag is on");
    action = DROP;
    dropFlag_ = false;
  }
  // A second DROP in a row becomes KEEP, and stays so until an UP or DOWN comes between.
  if (prevAction_ == DROP && action == DROP) action = KEEP;
  action_ = action;
}

void BitrateControl::UpdateLatency(std::list<simpleBuff*>& buffers) {
  if (buffers.empty() || !buffers.front()) {
    latency_ = 0;  // nothing waits
    return;
  }
  const simpleBuff* first = buffers.front();
  const int64_t now = int64_t(clockUtil::now());
  // 64-bit difference, then limited to what the 32-bit field holds.
  const int64_t l = now - (first->ts + first->basets);
  latency_ = int32_t(std::clamp<int64_t>(l, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int BitrateControl::CalculateNewBitrate(float bandwidth, int bitrate) {
  return calculateNewBitrate(bandwidth, bitrate, int64_t(clockUtil::now()));
}

int BitrateControl::calculateNewBitrate(float bandwidth, int bitrate, int64_t now) {
  int bw = 0;
  if (bitrate <= 0 || !bandwidthToInt(bandwidth, bw)) return -1;
  const int64_t sinceDecision = now - lastDecisionTime_;
  // A refused rise returns before lastDecisionTime_ is touched, so the time waited keeps adding
  // up.
  if (action_ == UP && prevAction_ == DROP && sinceDecision < kWaitAfterDropMs) return -1;
  if (action_ == UP && prevAction_ == UP && sinceDecision < kWaitAfterUpMs) return -1;

  const int step = bitrate < 400 ? 50 : 100;
  lastStep_ = step;
  int64_t result = bitrate;
  switch (action_) {
    case UP:
      result = int64_t(bitrate) + step;
      break;
    case DOWN:
      // Steps down only if the queue has not shrunk: from 600 to 550 kbits, the bitrate stays as
      // it is.
      if (kbits_ >= prevKbits_) result = int64_t(bitrate) - step;
      break;
    case DROP:
      // At bitrate 700, a bandwidth of 420 gives 420, while 900 gives 650.
      result = bw <= bitrate ? bw : int64_t(bitrate) - 50;
      break;
    default:
      break;
  }
  // 950 + 100 ends at 1000, and a drop to 150 ends at 200.
  result = std::clamp<int64_t>(result, kMinBitrate, kMaxBitrate);
  lastDecisionTime_ = now;
  return int(result);
}

std::string BitrateControl::printNetStat() const {
  static const char kLevel[] = {'L', 'M', 'H'};
  auto letter = [](int level) { return level >= 0 && level <= 2 ? kLevel[level] : '?'; };
  std::string s = "NetStat_";
  s += letter((netState_ >> 8) & 0xF);
  s += letter((netState_ >> 4) & 0xF);
  s += letter(netState_ & 0xF);
  return s;
}
