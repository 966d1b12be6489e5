// LurkerDetectorNode: edge regions, per-region background colour histograms and the blended
// penalty.
#include "modules/LurkerDetectorNode.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "modules/ChromaHistogram.h"
#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "modules/RowLoop.h"
#include "modules/WeightPlanes.h"
#include "ue/ParamReaders.h"

// Clearing serial lets the region loop be shared out. gamma10 is worked out once here and is the
// factor RegionPenalty uses, so a later change to gamma alone does not reach the penalties.
LurkerDetectorNode::LurkerDetectorNode(const ParamMap& params) : NodeWeightParallelModule("LurkerDetector", params) {
  serial = false;
  gamma = RequireFloatParam(params, "gamma");
  bg_prob = RequireFloatParam(params, "bg_prob");
  gamma10 = gamma / 10.0f;
  smallKernel_ = cv::Mat::ones(3, 3, CV_8U);
  largeKernel_ = cv::Mat::ones(5, 5, CV_8U);
}

// Merges penalties where regions overlap. The negated test also catches NaN, so a value that is
// zero, negative or NaN leaves the current penalty alone. The first positive value is taken whole;
// after that the result lies 70% of the way from the smaller to the larger, so 1.0 and 2.0 give
// 1.7.
float LurkerDetectorNode::Blend(float current, float value) {
  if (!(value > 0.0f)) return current;
  if (current <= 0.0f) return value;
  const float lo = std::min(value, current), hi = std::max(value, current);
  return lo + 0.7f * (hi - lo);
}

void LurkerDetectorNode::AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights) {
  AddNodeWeightsSimple(frame, weights);
}

void LurkerDetectorNode::AddNodeWeightsSimpleRows(const vmo::Frame& /*frame*/, vmo::HetMem& /*weights*/,
                                                  const Rows& /*rows*/) {}

// Fills regions_ and leaves evidence_ holding the mask of pixels at or above zero, which
// AddNodeWeightsSimple still needs. Edge pixels are counted per 10 x 10 cell first, so that most
// of the work on a block is four additions.
void LurkerDetectorNode::FindEdgeRegions(const cv::Mat& signedRegion) {
  regions_.clear();
  // Rounded up so that edge pixels in a partial last row or column of cells still have a counter
  // to land in.
  const int gridRows = (height_ + kCell - 1) / kCell, gridCols = (width_ + kCell - 1) / kCell;
  edgeGrid_.create(gridRows, gridCols, CV_16U);
  edgeGrid_.setTo(cv::Scalar(0));

  // Edge pixels: not-background pixels with a background 8-neighbour. The default border keeps
  // the image border from eroding, so it is never an edge.
  cv::compare(signedRegion, 0.0, evidence_, cv::CMP_GE);
  cv::erode(evidence_, band_, smallKernel_);
  cv::bitwise_xor(evidence_, band_, band_);

  const int longest = std::max(width_, height_);
  if (cellTable_.cols != longest) {
    cellTable_.create(1, longest, CV_8U);
    for (int i = 0; i < longest; ++i) cellTable_.at<uint8_t>(0, i) = static_cast<uint8_t>(i / kCell);
  }
  // The table holds cells up to 255; larger planes take the division.
  const uint8_t* cell = cellTable_.ptr<uint8_t>();
  // The last index the table can serve is 2559, as 2559 / 10 = 255 is the largest value a byte
  // holds.
  const bool tableFits = longest <= 256 * kCell;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = band_.ptr<uint8_t>(y);
    uint16_t* gridRow = edgeGrid_.ptr<uint16_t>(tableFits ? cell[y] : y / kCell);
    for (int x = 0; x < width_; ++x) {
      if (row[x]) ++gridRow[tableFits ? cell[x] : x / kCell];
    }
  }

  // Each block's 20 x 20 square ends at or before the plane's last full cell.
  for (int r = 0; r <= height_ / kCell - 2; ++r) {
    const uint16_t* g0 = edgeGrid_.ptr<uint16_t>(r);
    const uint16_t* g1 = edgeGrid_.ptr<uint16_t>(r + 1);
    for (int c = 0; c <= width_ / kCell - 2; ++c) {
      // A block needs at least 10 edge pixels in its four cells and at least 6 in the 10 x 10
      // square at its centre, so an edge that only clips a corner makes no region. Blocks advance
      // by one cell and overlap by half, so a pixel can lie in up to four regions.
      if (g0[c] + g0[c + 1] + g1[c] + g1[c + 1] <= 9) continue;
      const cv::Rect centre(kCell * c + kCell / 2, kCell * r + kCell / 2, kCell, kCell);
      if (cv::countNonZero(band_(centre)) > 5) {
        regions_.push_back({cv::Rect(kCell * c, kCell * r, kRegionSide, kRegionSide), cv::Mat()});
      }
    }
  }
}

// Builds a histogram from the region's band_ pixels, then scores its undecided pixels against it.
// It writes only to the region passed in, which is what lets regions run in parallel.
void LurkerDetectorNode::RegionPenalty(Region& region, const cv::Mat& hsv) const {
  region.penalty.create(kRegionSide, kRegionSide, CV_32F);
  region.penalty.setTo(cv::Scalar(0));
  ChromaHistogram histogram;
  histogram.Clear();
  const cv::Rect& rect = region.rect;
  int samples = 0;
  for (int y = 0; y < rect.height; ++y) {
    const uint8_t* band = band_.ptr<uint8_t>(rect.y + y) + rect.x;
    const uint8_t* px = hsv.ptr<uint8_t>(rect.y + y) + 3 * rect.x;
    for (int x = 0; x < rect.width; ++x) {
      if (!band[x]) continue;
      // The first HSV channel fills the low byte and the second the next one, so 30 and 100 give
      // 30 + 25600 = 25630. The scoring loop must build its index in the same way.
      histogram.AddSample(px[3 * x] + 256u * px[3 * x + 1]);
      ++samples;
    }
  }
  // The map is already zero, and Blend ignores zeros, so a region with too few samples has no
  // effect.
  if (samples < kMinSamples) return;
  const float total = histogram.total;
  for (int y = 0; y < rect.height; ++y) {
    const uint8_t* evidence = evidence_.ptr<uint8_t>(rect.y + y) + rect.x;
    const uint8_t* px = hsv.ptr<uint8_t>(rect.y + y) + 3 * rect.x;
    float* out = region.penalty.ptr<float>(y);
    for (int x = 0; x < rect.width; ++x) {
      if (evidence[x]) continue;
      const float v = histogram.binData[ChromaHistogram::Bin(px[3 * x] + 256u * px[3 * x + 1])];
      // Only a colour whose share of the samples exceeds bg_prob is penalised. With gamma 10,
      // bg_prob 0.1 and a share of 0.2, the penalty is 1 * ln(2), about 0.69.
      if (v > bg_prob * total) out[x] = gamma10 * std::log((v / total) / bg_prob + 0.0000000001f);
    }
  }
}

void LurkerDetectorNode::AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) {
  CheckNodeWeightPlane(frame, weights);
  const cv::Size size(weights.width(), weights.height());
  if (!PlaneMatches(frame_access::SignedRegionPlane(frame), size, vmo::HetMem::FMT_32FC1) ||
      !PlaneMatches(frame_access::HsvPlane(frame), size, vmo::HetMem::FMT_8UC3)) {
    throw std::invalid_argument("LurkerDetectorNode: signed region or HSV plane does not match the node-weight plane");
  }
  const cv::Mat& E = frame_access::SignedRegionPlane(frame).Mat();
  const cv::Mat& hsv = frame_access::HsvPlane(frame).Mat();
  width_ = E.cols;
  height_ = E.rows;
  if (size.area() == 0) return;

  FindEdgeRegions(E);
  if (regions_.empty()) return;

  // Background samples: negative evidence or within 2 pixels of it, none within 1 pixel of
  // positive evidence. Undecided pixels: no evidence and no positive evidence within 1 pixel.
  cv::erode(evidence_, band_, largeKernel_);
  cv::bitwise_not(band_, band_);
  // Overwrites the mask left by FindEdgeRegions, so the 5 x 5 erosion above has to come first.
  cv::compare(E, 0.0, evidence_, cv::CMP_GT);
  cv::dilate(evidence_, evidence_, smallKernel_);
  cv::Mat notEvidence;
  cv::bitwise_not(evidence_, notEvidence);
  cv::bitwise_and(band_, notEvidence, band_);
  cv::Mat nonZero;
  cv::compare(E, 0.0, nonZero, cv::CMP_NE);
  // From here a non-zero evidence_ pixel means decided or next to positive evidence, and
  // RegionPenalty skips it.
  cv::bitwise_or(evidence_, nonZero, evidence_);

  // Each region writes only its own map; the masks are read-only here.
  RunWeightRows(serial, static_cast<int>(regions_.size()), [&](const Rows& range) {
    for (size_t i = range.begin(); i < range.end(); ++i) RegionPenalty(regions_[i], hsv);
  });

  penaltyMap_.create(height_, width_, CV_32F);
  penaltyMap_.setTo(cv::Scalar(0));
  // Merged in one thread because overlapping regions write the same pixels, and in region order
  // because Blend depends on it: 1, 2, 3 gives 2.61 but 3, 2, 1 gives 2.19.
  for (const Region& region : regions_) {
    for (int y = 0; y < region.rect.height; ++y) {
      const float* v = region.penalty.ptr<float>(y);
      float* c = penaltyMap_.ptr<float>(region.rect.y + y) + region.rect.x;
      for (int x = 0; x < region.rect.width; ++x) c[x] = Blend(c[x], v[x]);
    }
  }
  cv::subtract(weights.Mat(), penaltyMap_, weights.Mat());
}
