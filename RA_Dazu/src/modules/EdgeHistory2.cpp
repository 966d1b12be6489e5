// EdgeHistory2: background edge memory and the divider planes of the edge weight modules.
#include "modules/EdgeHistory2.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "modules/VectorExp.h"
#include "ue/ParamReaders.h"
#include "vmolog.h"

namespace {
vmo::logapi::Logger gEdgeHistory2Log("EdgeHistory2");

using namespace vector_exp;

// Sum of the three channel differences, from 0 to 765; the history planes and edgeDifference_ are
// in this unit.
int ColourDifference(const uint8_t* a, const uint8_t* b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// One edge seen in the background: start the entry, or follow the observation.
void LearnBackground(float& history, float& confidence, uint8_t& valid, int d, int edgeDifference,
                     float step) {
  // The first sighting is trusted at once with full confidence; later ones only move it by one
  // step.
  if (valid == 0) {
    history = float(d);
    confidence = 1.0f;
    valid = 1;
    return;
  }
  const int h = int(history);
  if (std::abs(d - h) < edgeDifference) {
    if (confidence < 1.0f) confidence = std::min(confidence + step, 1.0f);
  } else if (confidence > 0.0f) {
    confidence = std::max(confidence - step, 0.0f);
  }
  // The history follows the observation even when it did not match, so a lasting change is learned
  // while confidence drops. With h = 100, d = 60, a threshold of 30 and a step of 0.05, confidence
  // goes from 1 to 0.95 and the history to (60 + 300) >> 2 = 90.
  history = float((d + 3 * h) >> 2);  // rounded down, also for a negative sum
}

// A matching edge seen inside the person: not a background edge after all.
void UnlearnForeground(float& history, float& confidence, uint8_t& valid, int d,
                       int edgeDifference, float step) {
  if (valid == 0) return;
  const int h = int(history);
  // An edge unlike the remembered one says nothing about it, so the entry is kept.
  if (std::abs(d - h) >= edgeDifference) return;
  // Forgetting takes two stages: matches first wear the confidence down to 0, and one more match
  // then clears the entry. After that, the next background sighting starts it again at confidence
  // 1.
  if (confidence > 0.0f) {
    confidence = std::max(confidence - step, 0.0f);
  } else {
    history = 0.0f;
    confidence = 0.0f;
    valid = 0;
  }
}

// Runs in the initialiser list, so a negative size throws before any plane is allocated. Zero is
// accepted; ComputeDivider and Update then return at once.
int NonNegative(int value, const char* key) {
  if (value < 0) {
    throw std::invalid_argument(std::string("EdgeHistory2: \"") + key + "\" is negative (" +
                                std::to_string(value) + ")");
  }
  return value;
}

}  // namespace

// The target constructor takes several ints in a row, with fg_erode before bg_erode, so a swapped
// pair would still compile.
EdgeHistory2::EdgeHistory2(const ParamMap& params)
    : EdgeHistory2(GetIntParam(params, "width", 960), GetIntParam(params, "height", 540),
                   GetIntParam(params, "edge_history_edge_difference", 30),
                   GetIntParam(params, "fg_erode", 1), GetIntParam(params, "bg_erode", 5),
                   GetFloatParam(params, "edge_history_edge_confidence", 0.05f),
                   GetFloatParam(params, "edge_history_min_confidence", 0.25f),
                   GetFloatParam(params, "edge_history_kappa_edge", 0.5f),
                   GetFloatParam(params, "edge_history_beta_edge", 0.05f)) {}

EdgeHistory2::EdgeHistory2(int width, int height, int edgeDifference, int fgErode, int bgErode,
                           float edgeConfidence, float minConfidence, float kappaEdge,
                           float betaEdge)
    : edgeDifference_(edgeDifference),
      edgeConfidence_(edgeConfidence),
      minConfidence_(minConfidence),
      kappaEdge_(kappaEdge),
      betaEdge_(betaEdge),
      bgErode_(bgErode),
      fgErode_(fgErode),
      width_(NonNegative(width, "width")),
      height_(NonNegative(height, "height")) {
  // The planes must exist before Reset fills them, as create leaves new memory uninitialised.
  CreatePlanes();
  useSimd_ = kVectorPath;
  Reset();
}

EdgeHistory2::~EdgeHistory2() = default;

bool EdgeHistory2::VectorPathAvailable() { return kVectorPath; }

// Asking for the vector path has no effect in a build without it.
void EdgeHistory2::SetUseSimd(bool on) { useSimd_ = on && kVectorPath; }

void EdgeHistory2::CreatePlanes() {
  const int rows = int(height_), cols = int(width_);
  for (cv::Mat* plane : {&leftHistory_, &upHistory_, &leftConfidence_, &upConfidence_,
                         &leftDivider, &upDivider}) {
    plane->create(rows, cols, CV_32FC1);
  }
  leftValid_.create(rows, cols, CV_8UC1);
  upValid_.create(rows, cols, CV_8UC1);
}

// Forgets all learned edges but keeps the gating plane and the flag that a refusal was logged. A
// divider of 1 is neutral: it leaves the exponent of the contrast weight unchanged.
void EdgeHistory2::Reset() {
  for (cv::Mat* plane : {&leftHistory_, &upHistory_, &leftConfidence_, &upConfidence_,
                         &leftValid_, &upValid_}) {
    plane->setTo(0);
  }
  leftDivider.setTo(1.0f);
  upDivider.setTo(1.0f);
}

// ComputeDivider and Update both gate on this plane and refuse to work until one is set.
void EdgeHistory2::SetInput(const vmo::HetMem& plane) { input_ = plane; }

void EdgeHistory2::LogRefusal(const char* operation, const char* reason) {
  // One message per object, so a mismatch that repeats on every frame does not flood the log;
  // later refusals stay silent even if their reason differs.
  if (refusalLogged_) return;
  refusalLogged_ = true;
  VMOLOG(gEdgeHistory2Log, 3, "EdgeHistory2::" << operation << " refused: " << reason << " (history "
                                   << width_ << "x" << height_ << ")");
}

bool EdgeHistory2::PlaneUsable(const cv::Mat& plane, int type, const char* what,
                               const char* operation) {
  // The row loops run to the history's own width and height through raw pointers, so a smaller
  // plane would be read past its end.
  if (plane.dims == 2 && plane.type() == type && plane.cols == width_ && plane.rows == height_) {
    return true;
  }
  LogRefusal(operation, what);
  return false;
}

bool EdgeHistory2::GatingUsable(const char* operation) {
  if (input_.empty()) {
    LogRefusal(operation, "no gating plane");
    return false;
  }
  return PlaneUsable(input_.Mat(), CV_32FC1, "gating plane of another size or type", operation);
}

// Uses the history as it stands at the call, so an Update made before it already counts the new
// colours.
void EdgeHistory2::ComputeDivider(const cv::Mat& leftDifference, const cv::Mat& upDifference) {
  if (height_ == 0 || width_ == 0) return;
  if (!GatingUsable("ComputeDivider") ||
      !PlaneUsable(leftDifference, CV_32FC1, "left difference of another size or type",
                   "ComputeDivider") ||
      !PlaneUsable(upDifference, CV_32FC1, "upper difference of another size or type",
                   "ComputeDivider")) {
    // Neutral dividers replace those of an earlier frame, which would otherwise be applied to the
    // wrong picture.
    leftDivider.setTo(1.0f);
    upDivider.setTo(1.0f);
    return;
  }
  // Each task writes only the divider rows of its own range and reads the other planes, so no
  // locking is needed.
  tbb::parallel_for(tbb::blocked_range<int>(0, int(height_), 1),
                    [&](const tbb::blocked_range<int>& r) {
                      DividerRows(leftDifference, upDifference, r.begin(), r.end());
                    },
                    tbb::auto_partitioner());
}

void EdgeHistory2::DividerRows(const cv::Mat& leftDifference, const cv::Mat& upDifference,
                               int row0, int row1) {
  const cv::Mat& gating = input_.Mat();
  const int cols = int(width_);
  const float bg = float(bgErode_);
  const float minConf = minConfidence_, kappa = kappaEdge_, beta = betaEdge_;
  const auto divider = [&](float conf, float hist, float diff) {
    // A remembered edge seen again gets a small divider: with confidence 1, kappa 0.5 and both
    // history and difference 100, it is 1 / (1 + 50), about 0.02. If the difference is 60 away and
    // beta is 0.05, the exponential is about 0.05 and the divider rises to about 0.29.
    return 1.0f / (1.0f + conf * kappa * hist * std::exp(-beta * std::fabs(diff - hist)));
  };
  for (int y = row0; y < row1; ++y) {
    const float* gate = gating.ptr<float>(y);
    const float* lh = leftHistory_.ptr<float>(y);
    const float* uh = upHistory_.ptr<float>(y);
    const float* lc = leftConfidence_.ptr<float>(y);
    const float* uc = upConfidence_.ptr<float>(y);
    const float* ld = leftDifference.ptr<float>(y);
    const float* ud = upDifference.ptr<float>(y);
    float* lout = leftDivider.ptr<float>(y);
    float* uout = upDivider.ptr<float>(y);
    // Both loops below skip pixels that are not background or lack confidence, and rely on this
    // fill for their value.
    std::fill(lout, lout + cols, 1.0f);
    std::fill(uout, uout + cols, 1.0f);
    int x = 0;
    if (useSimd_) {
      const Float4 one = Splat(1.0f), bg4 = Splat(bg), min4 = Splat(minConf);
      const Float4 kappa4 = Splat(kappa), negBeta4 = Splat(-beta);
      const auto divider4 = [&](Float4 conf, Float4 hist, Float4 diff, Int4 background) {
        const Float4 d = one / (one + conf * kappa4 * hist * Exp4(negBeta4 * Abs4(diff - hist)));
        // All four lanes are computed, then those outside the background or without enough
        // confidence are set back to 1, as the scalar loop leaves them.
        return (background & (conf > min4)) ? d : one;
      };
      for (; x + 4 <= cols; x += 4) {
        const Int4 background = -Load(gate + x) >= bg4;
        if (!(background[0] | background[1] | background[2] | background[3])) continue;  // stays 1
        Store(lout + x, divider4(Load(lc + x), Load(lh + x), Load(ld + x), background));
        Store(uout + x, divider4(Load(uc + x), Load(uh + x), Load(ud + x), background));
      }
    }
    // Finishes the columns that do not fill four lanes, or handles the whole row when the vector
    // path is off.
    for (; x < cols; ++x) {
      // Written as a negated test so that a NaN gate value is skipped as well.
      if (!(-gate[x] >= bg)) continue;
      if (lc[x] > minConf) lout[x] = divider(lc[x], lh[x], ld[x]);
      if (uc[x] > minConf) uout[x] = divider(uc[x], uh[x], ud[x]);
    }
  }
}

// A refused call leaves the history untouched. Rows are handled one after another, and each pixel
// keeps separate entries for its left and its upper edge.
void EdgeHistory2::Update(const cv::Mat& colour) {
  if (height_ == 0 || width_ == 0) return;
  if (!GatingUsable("Update") ||
      !PlaneUsable(colour, CV_8UC3, "colour image of another size or type", "Update")) {
    return;
  }
  const cv::Mat& gating = input_.Mat();
  const float bg = float(bgErode_), fg = float(fgErode_);
  const int cols = int(width_), rows = int(height_);
  for (int y = 0; y < rows; ++y) {
    const float* gate = gating.ptr<float>(y);
    const float* gateAbove = y > 0 ? gating.ptr<float>(y - 1) : nullptr;
    const uint8_t* c = colour.ptr<uint8_t>(y);
    const uint8_t* cAbove = y > 0 ? colour.ptr<uint8_t>(y - 1) : nullptr;
    float* lh = leftHistory_.ptr<float>(y);
    float* uh = upHistory_.ptr<float>(y);
    float* lc = leftConfidence_.ptr<float>(y);
    float* uc = upConfidence_.ptr<float>(y);
    uint8_t* lv = leftValid_.ptr<uint8_t>(y);
    uint8_t* uv = upValid_.ptr<uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      const float s = gate[x];
      // With bg_erode 5 and fg_erode 1, values of -5 or less teach background edges and values of
      // 1 or more unlearn them; the band between, around the outline, changes nothing.
      if (-s >= bg) {
        // The neighbour only has to be on the same side, not as deep in it. This keeps out the
        // edge between person and background, which is not part of the background itself.
        if (x > 0 && gate[x - 1] < 0.0f) {
          LearnBackground(lh[x], lc[x], lv[x], ColourDifference(c + 3 * x, c + 3 * (x - 1)),
                          edgeDifference_, edgeConfidence_);
        }
        if (y > 0 && gateAbove[x] < 0.0f) {
          LearnBackground(uh[x], uc[x], uv[x], ColourDifference(c + 3 * x, cAbove + 3 * x),
                          edgeDifference_, edgeConfidence_);
        }
      } else if (s >= fg) {
        // The same rule mirrored: both pixels must lie on the person's side before a match counts
        // against the stored edge.
        if (x > 0 && gate[x - 1] > 0.0f) {
          UnlearnForeground(lh[x], lc[x], lv[x], ColourDifference(c + 3 * x, c + 3 * (x - 1)),
                            edgeDifference_, edgeConfidence_);
        }
        if (y > 0 && gateAbove[x] > 0.0f) {
          UnlearnForeground(uh[x], uc[x], uv[x], ColourDifference(c + 3 * x, cAbove + 3 * x),
                            edgeDifference_, edgeConfidence_);
        }
      }
    }
  }
}
