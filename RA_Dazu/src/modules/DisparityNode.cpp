// DisparityNode: exponential (table and exact) and quadratic weights of the signed region plane.
#include "modules/DisparityNode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "modules/WeightPlanes.h"
#include "ue/ParamReaders.h"

namespace {

// The pointers are borrowed from the frame and the weight plane, so a Planes must not outlive
// either of them.
struct Planes {
  const float* x;  // signed region values
  float* w;        // node weights
  int count;
};

// The planes are walked with one flat index, so they must share the weight plane's layout.
Planes Bind(const vmo::Frame& frame, vmo::HetMem& weights) {
  CheckNodeWeightPlane(frame, weights);
  const vmo::HetMem& signedRegion = frame_access::SignedRegionPlane(frame);
  // Size and type are both checked before the pointers are cast to float, because the loops below
  // index the two planes by the weight plane's count alone.
  if (!PlaneMatches(signedRegion, cv::Size(weights.width(), weights.height()), vmo::HetMem::FMT_32FC1)) {
    throw std::invalid_argument("DisparityNode: signed region plane does not match the node-weight plane");
  }
  return {reinterpret_cast<const float*>(signedRegion.ptr()), reinterpret_cast<float*>(weights.ptr()),
          weights.width() * weights.height()};
}

// A NaN carries no evidence.
float Evidence(float x) { return std::isnan(x) ? 0.0f : x; }

// The value truncated toward zero; the clamp keeps the conversion defined for any float while
// leaving every range test below unchanged (all of them lie inside +-1024).
int Truncated(float x) { return static_cast<int>(std::clamp(Evidence(x), -1024.0f, 1024.0f)); }

}  // namespace

DisparityNode::DisparityNode(const ParamMap& params) : NodeWeightModule("Disparity", params) {
  gamma = RequireFloatParam(params, "gamma");
  hair_gamma = RequireFloatParam(params, "hair_gamma");
  sigma_inv_hair = RequireFloatParam(params, "sigma_inv_hair");
  sigma_inv_fg = RequireFloatParam(params, "sigma_inv_fg");
  offset_fg = RequireFloatParam(params, "offset_fg");
  sigma_inv_bg = RequireFloatParam(params, "sigma_inv_bg");
  offset_bg = RequireFloatParam(params, "offset_bg");
  use_exp = GetBoolParam(params, "use_exp", true);
  // The quadratic form never reads the tables, so they stay zero; AddNodeWeightsAccelerated
  // branches off before any lookup.
  if (!use_exp) return;
  for (int k = 0; k < kTableSize; ++k) {
    const float fk = static_cast<float>(k);
    // Entry 0 is exactly 0, so a pixel that truncates to zero gains no weight from either table.
    bgTable_[k] = gamma * (1.0f - std::exp(-sigma_inv_bg * fk));
    hairTable_[k] = hair_gamma * (1.0f - std::exp(-sigma_inv_hair * fk));
  }
}

// Each side has a dead zone: with offset_fg 2 and sigma_inv_fg 0.5, a value of 6 gives a = 2 and
// adds 4 x hair_gamma, while a value of 2 or less adds nothing. Unlike the exponential form, the
// weight has no upper limit.
void DisparityNode::AddQuadratic(const float* signedRegion, float* w, int count) const {
  for (int i = 0; i < count; ++i) {
    const float x = Evidence(signedRegion[i]);
    if (x > 0.0f) {
      const float a = std::max(0.0f, x - offset_fg) * sigma_inv_fg;
      w[i] += (x == frame_access::kSignedRegionMarker ? gamma : hair_gamma) * a * a;
    } else {
      const float a = std::max(0.0f, -x - offset_bg) * sigma_inv_bg;
      w[i] -= gamma * a * a;
    }
  }
}

void DisparityNode::AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights) {
  const auto [signedRegion, w, count] = Bind(frame, weights);
  if (!use_exp) return AddQuadratic(signedRegion, w, count);
  const int marker = static_cast<int>(frame_access::kSignedRegionMarker);
  for (int i = 0; i < count; ++i) {
    // Fractions are dropped, so -3.7 reads bgTable_[3] and anything between -1 and 1 changes
    // nothing. AddNodeWeightsSimple uses the exact value, so the two results differ slightly.
    const int k = Truncated(signedRegion[i]);
    if (k > 0) {
      if (k < kTableSize) {
        w[i] += hairTable_[k];
      } else {
        // Past the table the exponential is taken as fully decayed, leaving the plain factor. The
        // marker is told apart only here, so it must not be smaller than kTableSize.
        w[i] += k == marker ? gamma : hair_gamma;
      }
    } else if (k < 0) {
      // The strict comparison keeps the index at 511 or below; -512 already takes the full gamma.
      w[i] -= k > -kTableSize ? bgTable_[-k] : gamma;
    }
  }
}

void DisparityNode::AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) {
  const auto [signedRegion, w, count] = Bind(frame, weights);
  if (!use_exp) return AddQuadratic(signedRegion, w, count);
  for (int i = 0; i < count; ++i) {
    const float x = Evidence(signedRegion[i]);
    if (x > 0.0f) {
      if (x == frame_access::kSignedRegionMarker) {
        // The marker is weighted with gamma and sigma_inv_fg, other positive values with the hair
        // parameters. The accelerated path adds the full gamma here instead.
        w[i] += gamma * (1.0f - std::exp(-frame_access::kSignedRegionMarker * sigma_inv_fg));
      } else {
        w[i] += hair_gamma * (1.0f - std::exp(-x * sigma_inv_hair));
      }
    } else {
      // x is zero or negative here, so it needs no sign change in the exponent, and x = 0
      // subtracts nothing.
      w[i] -= gamma * (1.0f - std::exp(x * sigma_inv_bg));
    }
  }
}
