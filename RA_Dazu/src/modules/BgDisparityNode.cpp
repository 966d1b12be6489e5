// BgDisparityNode: the table and the exact entries, deliberately different (see the header).
#include "modules/BgDisparityNode.h"

#include <cmath>
#include <stdexcept>

#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "modules/WeightPlanes.h"
#include "ue/ParamReaders.h"

namespace {

// Adds terminal weights to the node-weight plane, raising a pixel for foreground evidence and
// lowering it for background evidence. The constructor fills two exponential tables; the
// accelerated entry reads them by truncated magnitude, while the simple entry evaluates the
// exponential per pixel. Both start with Bind, which checks the planes and returns raw pointers
// for one flat loop, and both add to the weights already present.
struct Planes {
  const float* x;    // signed region values
  const uint8_t* r;  // region values
  float* w;          // node weights
  int count;
};

// The planes are walked with one flat index, so they must share the weight plane's layout.
Planes Bind(const vmo::Frame& frame, vmo::HetMem& weights) {
  CheckNodeWeightPlane(frame, weights);
  const cv::Size size(weights.width(), weights.height());
  const vmo::HetMem& signedRegion = frame_access::SignedRegionPlane(frame);
  const vmo::HetMem& region = frame_access::RegionPlane(frame);
  // The pointers below are reinterpreted without conversion, so the pixel types must match as well
  // as the sizes.
  if (!PlaneMatches(signedRegion, size, vmo::HetMem::FMT_32FC1) ||
      !PlaneMatches(region, size, vmo::HetMem::FMT_8UC1)) {
    throw std::invalid_argument("BgDisparityNode: region planes do not match the node-weight plane");
  }
  return {reinterpret_cast<const float*>(signedRegion.ptr()), region.ptr(), reinterpret_cast<float*>(weights.ptr()),
          size.area()};
}

}  // namespace

BgDisparityNode::BgDisparityNode(const ParamMap& params)
    : NodeWeightModule("BgDisparity", params),
      bg_gamma(RequireFloatParam(params, "bg_gamma")),
      hair_gamma(RequireFloatParam(params, "hair_gamma")),
      sigma_inv_hair(RequireFloatParam(params, "sigma_inv_hair")),
      sigma_inv_bg(RequireFloatParam(params, "sigma_inv_bg")) {
  // Overwrites the inherited gamma, so the weight of a definite region decision is the fixed
  // constant whatever the parameters say.
  gamma = kDecisionGamma;
  for (int k = 0; k < kTableSize; ++k) {
    const float fk = static_cast<float>(k);
    // Entry 0 is 0, and with a positive sigma the entries climb towards bg_gamma: sigma 0.1 at k =
    // 10 gives about 0.632 of it.
    bgTable_[k] = bg_gamma * (1.0f - std::exp(-sigma_inv_bg * fk));
    hairTable_[k] = hair_gamma * (1.0f - std::exp(-sigma_inv_hair * fk));
  }
}

void BgDisparityNode::AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights) {
  const auto [signedRegion, region, w, count] = Bind(frame, weights);
  const float limit = static_cast<float>(kTableSize);
  for (int i = 0; i < count; ++i) {
    // Comparisons come before the integer conversion, so a NaN falls through as "no weight".
    const float x = signedRegion[i];
    const uint8_t r = region[i];
    // The sign is tested before the region, so a value of exactly 0 adds nothing even where the
    // region is decided.
    if (x > 0.0f) {
      if (r == frame_access::kRegionForeground) {
        w[i] += gamma;
      } else {
        // The limit test keeps the index inside the table: 1023.9 reads entry 1023, while 1024
        // takes the full hair_gamma.
        w[i] += x >= limit ? hair_gamma : hairTable_[static_cast<int>(x)];
      }
    } else if (x < 0.0f) {
      if (r == frame_access::kRegionBackground) {
        w[i] -= gamma;
      } else {
        w[i] -= x <= -limit ? bg_gamma : bgTable_[static_cast<int>(-x)];
      }
    }
  }
}

void BgDisparityNode::AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) {
  const auto [signedRegion, region, w, count] = Bind(frame, weights);
  for (int i = 0; i < count; ++i) {
    const uint8_t r = region[i];
    if (r == frame_access::kRegionBackground) {
      w[i] -= gamma;
      continue;
    }
    if (r == frame_access::kRegionForeground) {
      w[i] += gamma;
      continue;
    }
    // A NaN becomes 0 and reaches the else branch, where 1 - exp(0) is 0, so an undecided pixel
    // keeps its weight.
    const float x = std::isnan(signedRegion[i]) ? 0.0f : signedRegion[i];
    if (x > 0.0f) {
      w[i] += hair_gamma * (1.0f - std::exp(-x * sigma_inv_hair));
    } else {
      // x is zero or negative here, so the exponent needs no minus sign.
      w[i] -= bg_gamma * (1.0f - std::exp(x * sigma_inv_bg));
    }
  }
}
