/*
 * Turns per-frame hand boxes into two gestures, a raised hand and a side-to-side wave. Both
 * collect hand centres in a ring of ten that the caller keeps, so the analyzer holds only the
 * geometry, and Init has to come before either check. UpdateTrack grows a ring while the hand
 * climbs, CheckWave while it travels one way. Once the movement is large enough, FitLine supplies
 * the slope that decides whether the path was steep or flat enough.
 */
#include "legacy/HandMotionAnalyzer.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "legacy/BlobMillimetres.h"
#include "legacy/DepthGeometry.h"
#include "legacy/Matrix.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

namespace {
constexpr int kTrackLength = 10;
}  // namespace

void HandMotionAnalyzer::Init(int width, int height, const UE_Config* config, float focalX, float focalY) {
  geometry_ = DepthGeometry::Make(width, height, config, focalX, focalY, "HandMotionAnalyzer");
}

void HandMotionAnalyzer::Store(HandTrack& track, int x, int y) {
  // Needs a track that already holds a point, so callers write the first one into slot 0
  // themselves. Meeting oldest after the advance means the ring is full: with oldest 0 and newest
  // 9, newest wraps to 0, oldest moves to 1 and count stays 10.
  track.newest = (track.newest + 1) % kTrackLength;
  if (track.newest == track.oldest)
    track.oldest = (track.oldest + 1) % kTrackLength;
  else
    ++track.count;
  track.positions[track.newest] = {x, y, 1};
}

bool HandMotionAnalyzer::FitLine(const HandTrack& track, float& a, float& b) {
  try {
    // Each position gives one equation a x + b y = 1, solved through the normal equations. Points
    // on a line through the origin make the product singular, since no line of this form fits
    // them.
    Matrix<float> h(track.count, 2), t(track.count, 1);
    for (int k = 0; k < track.count; ++k) {
      const HandTrack::Position& p = track.positions[(track.oldest + k) % kTrackLength];
      h.At(k, 0) = float(p.x);
      h.At(k, 1) = float(p.y);
      t.At(k, 0) = 1.0f;
    }
    const Matrix<float> ht = h.Transpose();
    const Matrix<float> line =
        Matrix<float>::Multiply(Matrix<float>::Multiply(Matrix<float>::Multiply(ht, h).Inverse(), ht), t).Normalise();
    a = line.At(0, 0);
    b = line.At(1, 0);
    return true;
  } catch (const Matrix<float>::OperationException&) {
    return false;
  } catch (const Matrix<float>::InverseException&) {
    return false;
  }
}

bool HandMotionAnalyzer::UpdateTrack(HandTrack& track, int x, int y, const blob& body) const {
  if (track.count == 0) {
    track.positions[0] = {x, y, 1};
    track.count = 1;
    track.oldest = track.newest = 0;
    return false;
  }
  const HandTrack::Position& newest = track.positions[track.newest];
  // Rows grow downwards, so a smaller y is higher. Standing still also ends the climb: 200, 190,
  // 190 empties the track, and the last point is not kept as a new start.
  if (y >= newest.y) {  // the hand has to climb on every call
    track.Clear();
    return false;
  }
  const UE_Config& cfg = *geometry_.config;
  // The count stops at ten, so a larger minimum could never be met. The climb runs between stored
  // points and leaves out the present one.
  if (track.count >= cfg.raise_min_points) {
    const int climb = BlobMillimetres(std::abs(track.positions[track.oldest].y - newest.y), body.meanDepth, geometry_.focalY);
    if (climb > cfg.raise_min_height) {
      // The ratio -b / a is the sideways shift per row: a path from (100, 200) to (104, 100) gives
      // -0.04.
      float a = 0.0f, b = 0.0f;
      if (!FitLine(track, a, b)) {
        track.Clear();
        return false;
      }
      // Near vertical: a x + b y = 1 with |b / a| small. a = 0 is a horizontal line.
      if (a != 0.0f && std::fabs(-b / a) < cfg.raise_max_slope) {
        track.Clear();
        return true;
      }
    }
  }
  // A climb still too short or too slanted is not dropped; it goes on with its oldest points
  // sliding out.
  Store(track, x, y);
  return false;
}

RaisedHand HandMotionAnalyzer::Check(std::span<const ExtremityBox, 3> windows, std::span<const bool, 3> valid,
                                     HandTrack& firstHand, HandTrack& secondHand, const blob& body) const {
  if (!valid[0]) return RaisedHand::kNone;
  const ExtremityBox& head = windows[0];
  bool first = false, second = false;
  if (valid[1] && windows[1].centerX < head.left && windows[1].centerY < head.centerY)
    first = UpdateTrack(firstHand, windows[1].centerX, windows[1].centerY, body);
  if (valid[2] && windows[2].centerX > head.right && windows[2].centerY < head.centerY)
    second = UpdateTrack(secondHand, windows[2].centerX, windows[2].centerY, body);
  // A finished track is emptied at once, so kBoth needs both hands to finish in the same call.
  if (first && second) return RaisedHand::kBoth;
  if (first) return RaisedHand::kFirst;
  if (second) return RaisedHand::kSecond;
  return RaisedHand::kNone;
}

bool HandMotionAnalyzer::CheckWave(std::span<const ExtremityBox, 3> windows, std::span<const bool, 3> valid,
                                   WaveTrack& wave, const blob& body) const {
  const UE_Config& cfg = *geometry_.config;
  const ExtremityBox& hand = windows[2];
  HandTrack& t = wave.track;
  if (valid[0] && valid[2] && hand.centerX > windows[0].right && hand.centerY < body.mean1) {
    const int x = hand.centerX, y = hand.centerY;
    if (t.count == 0) {
      t.positions[0] = {x, y, 1};
      t.count = 1;
      t.oldest = t.newest = 0;
    } else if (t.count == 1) {
      // An equal x counts as decreasing.
      wave.direction = t.positions[t.newest].x < x ? WaveTrack::kIncreasingX : WaveTrack::kDecreasingX;
      Store(t, x, y);
    } else {
      const int last = t.positions[t.newest].x;
      const bool reversal =
          (wave.direction == WaveTrack::kIncreasingX && x < last) || (wave.direction == WaveTrack::kDecreasingX && x > last);
      if (!reversal) {
        Store(t, x, y);
      } else {
        // The swing ends at the last stored point, because x is already on the way back.
        const int swing = BlobMillimetres(std::abs(t.positions[t.oldest].x - last), body.meanDepth, geometry_.focalX);
        if (t.count >= cfg.wave_min_points && swing > cfg.wave_min_swing && swing < cfg.wave_max_swing) {
          float a = 0.0f, b = 0.0f;
          // Near horizontal: |a / b| small. b = 0 is a vertical line.
          if (FitLine(t, a, b) && b != 0.0f && std::fabs(-a / b) < cfg.wave_max_slope) {
            (wave.direction == WaveTrack::kIncreasingX ? wave.increasingSwing : wave.decreasingSwing) = true;
          } else {
            // Only a swing of accepted length with a bad line wipes the marks; one too short or
            // too long leaves earlier marks standing.
            wave.increasingSwing = wave.decreasingSwing = false;
          }
        }
        t.Clear();
      }
    }
  }
  if (wave.increasingSwing && wave.decreasingSwing) {
    t.Clear();
    wave.increasingSwing = wave.decreasingSwing = false;
    return true;
  }
  return false;
}
