// DepthPreprocess: parameters, depth-to-colour warps, small-island filter, shadow filler, labels.
#include "depth/DepthPreprocess.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "ue/ParamReaders.h"
#include "utils/race_handover.h"

namespace {

// Brings a depth frame into the aligned geometry, closes narrow holes and labels every pixel.
// Process checks the planes, warps or copies into the aligned ones, then works on a copy of the
// aligned depth: shadow fill, median, labels. The steps communicate through invalid_depth, which
// the warp leaves where nothing lands and the filler looks for. FilterDepth is a separate step
// that this Process does not call; it keeps its mask and component labels in members, so one
// object must not run it from two threads at once.
std::string Describe(const cv::Mat& m) {
  return std::to_string(m.cols) + "x" + std::to_string(m.rows) + " type " + std::to_string(m.type());
}

void RequirePlane(const cv::Mat& m, int type, const char* what) {
  if (m.empty() || m.dims != 2 || m.type() != type)
    throw std::invalid_argument(std::string("DepthPreprocess: ") + what + " plane is empty or of the wrong type (" +
                                Describe(m) + ")");
}

void RequireSize(const cv::Mat& m, int rows, int cols, const char* what) {
  if (m.rows != rows || m.cols != cols)
    throw std::invalid_argument(std::string("DepthPreprocess: ") + what + " plane is " + Describe(m) +
                                ", expected " + std::to_string(cols) + "x" + std::to_string(rows));
}

// Each depth pixel has a u and a v side by side in its row, so 640 depth columns need 1280 floats.
void RequireUv(const cv::Mat& uv, const cv::Mat& depth) {
  RequirePlane(uv, CV_32FC1, "UV");
  RequireSize(uv, depth.rows, depth.cols * 2, "UV");
}

}  // namespace

DepthPreprocess::DepthPreprocess(const vmo::SetupInfo& setup, const ParamMap& params) {
  ReadParams(params);
  depthWidth_ = setup.depthWidth;
  depthHeight_ = setup.depthHeight;
  colourWidth_ = setup.colorWidth;
  colourHeight_ = setup.colorHeight;
  colourFx_ = setup.colorFx;
  if (depthWidth_ < colourWidth_ || depthHeight_ < colourHeight_)
    throw std::invalid_argument("DepthPreprocess: depth size " + std::to_string(depthWidth_) + "x" +
                                std::to_string(depthHeight_) + " is smaller than the processing size " +
                                std::to_string(colourWidth_) + "x" + std::to_string(colourHeight_));
}

DepthPreprocess::~DepthPreprocess() = default;

void DepthPreprocess::ReadParams(const ParamMap& params) {
  warpingScale_ = RequireFloatParam(params, "warping_scale");
  warpingShift_ = RequireFloatParam(params, "warping_shift");
  maxDepth_ = RequireShortParam(params, "max_depth");
  minDepth_ = RequireShortParam(params, "min_depth");
  farDepth_ = RequireShortParam(params, "far_depth");
  invalidDepth_ = RequireShortParam(params, "invalid_depth");
  smallCcThreshold_ = RequireIntParam(params, "small_cc_depth_size_threshold");
  useFillShadow_ = RequireIntParam(params, "use_fill_shadow");
  fillShadowExceedPredicted_ = RequireBoolParam(params, "fill_shadow_exceed_predicted");
  maxShadowLength_ = RequireIntParam(params, "max_shadow_length");
  maxShadowLengthInMm_ = RequireIntParam(params, "max_shadow_length_in_mm");
  minShadowDepthDistance_ = RequireIntParam(params, "min_shadow_depth_distance");
  minShadowDepthCheckLr_ = RequireBoolParam(params, "min_shadow_depth_check_lr");
  minShadowDepth_ = RequireIntParam(params, "min_shadow_depth");
  leftShadowScale_ = RequireIntParam(params, "left_shadow_scale");
  rightShadowScale_ = RequireIntParam(params, "right_shadow_scale");
  leftShadowOffset_ = RequireIntParam(params, "left_shadow_offset");
  rightShadowOffset_ = RequireIntParam(params, "right_shadow_offset");
  fillFgSize_ = RequireIntParam(params, "fill_fg_size");
  enableDepthGenerator_ = RequireBoolParam(params, "enable_depth_generator");
  enableStereo_ = RequireBoolParam(params, "enable_stereo");
  alignDepth_ = RequireBoolParam(params, "align_depth");
}

int DepthPreprocess::Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap,
                             const cv::Mat& /*colour*/, const cv::Mat& /*secondColour*/, cv::Mat& /*rangeDepth*/,
                             cv::Mat& alignedDepth, cv::Mat& alignedInfrared, cv::Mat& processedDepth,
                             cv::Mat& labels, bool hasInfrared, bool /*hasSecondColour*/) {
  // Every plane is checked before anything is written.
  const bool useInfrared = CheckAlignPlanes(depth, infrared, uvMap, alignedDepth, alignedInfrared, hasInfrared,
                                            alignDepth_);
  WarpOrCopy(depth, infrared, uvMap, alignedDepth, alignedInfrared, useInfrared);
  // The later steps edit only this copy, so alignedDepth keeps the unfilled, unsmoothed result for
  // the caller.
  alignedDepth.copyTo(processedDepth);
  // Done before the median so that hole lengths and edge depths are measured on the aligned
  // values, not on smoothed ones.
  if (useFillShadow_ != 0) FillShadow(processedDepth);
  // 3x3 on CV_16S: supported by OpenCV 4.6 though not documented (a test pins it).
  cv::medianBlur(processedDepth, processedDepth, 3);
  LabelDepth(processedDepth, labels);
  return 0;
}

bool DepthPreprocess::CheckAlignPlanes(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap,
                                       const cv::Mat& alignedDepth, const cv::Mat& alignedInfrared,
                                       bool hasInfrared, bool warp) const {
  RequirePlane(depth, CV_16SC1, "depth");
  RequirePlane(alignedDepth, CV_16SC1, "aligned depth");
  // A copy carries an infrared plane that is there even when the flag is off; a warp follows the flag.
  const bool useInfrared = warp ? hasInfrared : (hasInfrared || !infrared.empty());
  if (useInfrared) {
    RequirePlane(infrared, CV_16SC1, "infrared");
    RequireSize(infrared, depth.rows, depth.cols, "infrared");
    RequirePlane(alignedInfrared, CV_16SC1, "aligned infrared");
    // The warp writes infrared at the row and column bounded by the aligned depth's size, so a
    // smaller plane would be overrun. A copy or resize does not index one plane by the other's
    // size and needs no such check.
    if (warp) RequireSize(alignedInfrared, alignedDepth.rows, alignedDepth.cols, "aligned infrared");
  }
  // A plain copy never reads the UV map, which may then be empty.
  if (warp) RequireUv(uvMap, depth);
  return useInfrared;
}

void DepthPreprocess::WarpOrCopy(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap,
                                 cv::Mat& alignedDepth, cv::Mat& alignedInfrared, bool useInfrared) {
  // Must agree with the warp flag given to CheckAlignPlanes, otherwise the warp could start with
  // an unchecked UV map.
  if (!alignDepth_) {
    CopyOrResize(depth, infrared, useInfrared, alignedDepth, alignedInfrared);
  } else if (useInfrared) {
    WarpDepthAndIR(depth, uvMap, infrared, alignedDepth, alignedInfrared);
  } else {
    // This call is virtual, so a family's own WarpDepth takes effect here but not in the infrared
    // branch above, whose method is not virtual.
    WarpDepth(depth, uvMap, alignedDepth);
  }
}

void DepthPreprocess::CopyOrResize(const cv::Mat& depth, const cv::Mat& infrared, bool useInfrared,
                                   cv::Mat& alignedDepth, cv::Mat& alignedInfrared) {
  if (depth.size() == alignedDepth.size()) {
    depth.copyTo(alignedDepth);
    if (useInfrared) infrared.copyTo(alignedInfrared);
  } else {
    // Nearest neighbour keeps measured values; interpolating between 1000 and 3000 would invent a
    // surface at 2000, and would mix invalid pixels into valid ones.
    cv::resize(depth, alignedDepth, alignedDepth.size(), 0, 0, cv::INTER_NEAREST);
    if (useInfrared) cv::resize(infrared, alignedInfrared, alignedInfrared.size(), 0, 0, cv::INTER_NEAREST);
  }
}

void DepthPreprocess::WarpDepth(const cv::Mat& depth, const cv::Mat& uvMap, cv::Mat& out) {
  RequirePlane(depth, CV_16SC1, "depth");
  RequireUv(uvMap, depth);
  RequirePlane(out, CV_16SC1, "aligned depth");
  WarpInto(depth, uvMap, nullptr, out, nullptr, warpingScale_, warpingShift_);
}

void DepthPreprocess::WarpDepthAndIR(const cv::Mat& depth, const cv::Mat& uvMap, const cv::Mat& infrared,
                                     cv::Mat& alignedDepth, cv::Mat& alignedInfrared) {
  RequirePlane(depth, CV_16SC1, "depth");
  RequireUv(uvMap, depth);
  RequirePlane(infrared, CV_16SC1, "infrared");
  RequireSize(infrared, depth.rows, depth.cols, "infrared");
  RequirePlane(alignedDepth, CV_16SC1, "aligned depth");
  RequirePlane(alignedInfrared, CV_16SC1, "aligned infrared");
  RequireSize(alignedInfrared, alignedDepth.rows, alignedDepth.cols, "aligned infrared");
  WarpInto(depth, uvMap, &infrared, alignedDepth, &alignedInfrared, warpingScale_, warpingShift_);
}

// Walks the source pixels and throws each to its target, so several may land on one pixel and some
// targets get none. Infrared is written only together with a winning depth; its other pixels keep
// their earlier content. Both infrared pointers are given or both are null.
void DepthPreprocess::WarpInto(const cv::Mat& depth, const cv::Mat& uvMap, const cv::Mat* infrared,
                               cv::Mat& alignedDepth, cv::Mat* alignedInfrared, float scale, float shift) {
  alignedDepth.setTo(invalidDepth_);
  // UV coordinates scale by the set-up colour size, while the bounds below come from the output
  // plane itself. With width 640, scale 1 and shift 0, u = 0.25 lands in column 160.
  const float width = static_cast<float>(colourWidth_);
  const float height = static_cast<float>(colourHeight_);
  const float outRows = static_cast<float>(alignedDepth.rows);
  const float outCols = static_cast<float>(alignedDepth.cols);
  for (int y = 0; y < depth.rows; ++y) {
    const int16_t* d = depth.ptr<int16_t>(y);
    const float* uv = uvMap.ptr<float>(y);
    const int16_t* ir = infrared ? infrared->ptr<int16_t>(y) : nullptr;
    for (int x = 0; x < depth.cols; ++x) {
      const int16_t value = d[x];
      if (value < minDepth_ || value > maxDepth_) continue;
      const float row = height * (uv[2 * x + 1] * scale + shift);
      const float col = width * (uv[2 * x] * scale + shift);
      // trunc(t) is in (0, n) exactly when 1 <= t < n. Testing before the cast also skips NaN,
      // infinities and values beyond int, whose conversion would be undefined.
      if (!(row >= 1.0f && row < outRows && col >= 1.0f && col < outCols)) continue;
      const int r = static_cast<int>(row);
      const int c = static_cast<int>(col);
      int16_t& target = alignedDepth.ptr<int16_t>(r)[c];
      // The second test is needed because an invalid depth of 0 would otherwise beat every
      // positive value. Depths 1200, 900 and 1500 landing on one pixel leave 900, whatever their
      // order.
      if (value < target || target == invalidDepth_) {
        target = value;
        if (ir) alignedInfrared->ptr<int16_t>(r)[c] = ir[x];
      }
    }
  }
}

void DepthPreprocess::FilterDepth(cv::Mat& depth) {
  RequirePlane(depth, CV_16SC1, "depth");
  cv::compare(depth, 0, positiveDepth_, cv::CMP_GT);
  components_.FilterSmallCCFg(positiveDepth_, smallCcThreshold_, componentLabels_);
  tbb::task_group_context context;
  int handOver = 0;
  // Keep these marks paired on the same variable: this release with the acquire opening each task,
  // and each task's release with the acquire after the loop.
  HANDOVER_RELEASE(&handOver);
  // Tasks take disjoint row ranges, so no two write the same depth pixel, and the labels are only
  // read.
  tbb::parallel_for(
      tbb::blocked_range<int>(0, depth.rows, 16),
      [&](const tbb::blocked_range<int>& range) {
        HANDOVER_ACQUIRE(&handOver);
        for (int y = range.begin(); y < range.end(); ++y) {
          int16_t* d = depth.ptr<int16_t>(y);
          const int32_t* label = componentLabels_.ptr<int32_t>(y);
          for (int x = 0; x < depth.cols; ++x) {
            // Label -1 marks what the component filter rejected. Pixels at or beyond far_depth
            // stay even in a small island.
            if (d[x] < farDepth_ && label[x] == -1) d[x] = invalidDepth_;
          }
        }
        HANDOVER_RELEASE(&handOver);
      },
      tbb::auto_partitioner(), context);
  HANDOVER_ACQUIRE(&handOver);
}

// Scans each row for runs of invalid pixels [s, c) and fills them with the depth of the farther
// side, starting from that side. A run is left alone if its edges are unreliable or too far away,
// if it is too long, or if the depth step across it is too small.
void DepthPreprocess::FillShadow(cv::Mat& depth) {
  RequirePlane(depth, CV_16SC1, "depth");
  const int cols = depth.cols;
  // Two valid pixels, one hole pixel and two more valid ones are the least a fill needs.
  if (cols < 5) return;
  const int16_t invalid = invalidDepth_;
  for (int y = 0; y < depth.rows; ++y) {
    int16_t* d = depth.ptr<int16_t>(y);
    int start = -1;
    // These limits keep s - 2 and c + 2 inside the row. A hole reaching the right border is never
    // closed by the scan and stays; one from the left border fails the neighbour test.
    for (int c = 2; c <= cols - 3; ++c) {
      if (d[c] == invalid) {
        if (start < 0) start = c;
        continue;
      }
      if (start < 0) continue;
      const int s = start;
      start = -1;
      const int length = c - s;
      const int left = d[s - 1];
      const int right = d[c];
      // Two valid pixels are required on each side, so a lone speck cannot serve as an edge.
      if (d[s - 1] == invalid || d[s - 2] == invalid || d[c + 1] == invalid || d[c + 2] == invalid) continue;
      const bool leftNear = left <= minShadowDepth_;
      const bool rightNear = right <= minShadowDepth_;
      // min_shadow_depth acts as an upper limit on the edge depths. With the flag set, one edge
      // within it is enough; without it, both must be.
      if (minShadowDepthCheckLr_ ? !(leftNear || rightNear) : !(leftNear && rightNear)) continue;
      // A positive millimetre limit replaces the pixel limit. The width is taken at the farther
      // edge: 12 pixels at depth 2000 with focal length 600 make 40 mm. This limit is exclusive,
      // the pixel limit inclusive.
      if (maxShadowLengthInMm_ > 0) {
        // In single precision; compared before any cast so that a zero focal length
        // (infinite or NaN length) leaves the hole instead of converting out of range.
        const float mm = static_cast<float>(std::max(left, right) * length) / colourFx_;
        if (!(static_cast<double>(mm) < static_cast<double>(maxShadowLengthInMm_))) continue;
      } else if (length > maxShadowLength_) {
        continue;
      }
      // 64-bit products: large scales from overrides must not overflow.
      auto expected = [&](int scale, int offset) {
        // Predicted shadow length in pixels, which grows with the difference of the inverse
        // depths. Edges 1000 and 2000 with scale 40000 and offset 2 give 40000000 / 2000000 + 2 =
        // 22.
        const int64_t num = static_cast<int64_t>(std::abs(left - right)) * scale;
        // Raising each edge to at least 1 avoids dividing by zero.
        const int64_t den = static_cast<int64_t>(std::max(left, 1)) * std::max(right, 1);
        return num / den + offset;
      };
      // Here the left edge is the farther one, so the fill grows from s to the right. A step no
      // larger than min_shadow_depth_distance in either direction leaves the hole.
      if (left - right > minShadowDepthDistance_) {
        const int64_t e = expected(leftShadowScale_, leftShadowOffset_);
        // With a hole of 30 and a prediction of 22, the flag fills the 22 pixels next to the far
        // edge and leaves 8 by the near one; without it the hole is filled whole or not at all,
        // here not. A negative offset can make the prediction zero or less, which the f > 0 test
        // catches.
        const int64_t f = fillShadowExceedPredicted_ ? std::min<int64_t>(length, e) : length;
        if (f <= e && f > 0) std::fill(d + s, d + s + f, static_cast<int16_t>(left));
      } else if (right - left > minShadowDepthDistance_) {
        const int64_t e = expected(rightShadowScale_, rightShadowOffset_);
        const int64_t f = fillShadowExceedPredicted_ ? std::min<int64_t>(length, e) : length;
        // Mirror case: the right edge is farther, so the fill ends at c and any remainder stays on
        // the left.
        if (f <= e && f > 0) std::fill(d + c - f, d + c, static_cast<int16_t>(right));
      }
    }
  }
}

void DepthPreprocess::LabelDepth(const cv::Mat& depth, cv::Mat& labels) {
  RequirePlane(depth, CV_16SC1, "depth");
  labels.create(depth.rows, depth.cols, CV_32S);
  for (int y = 0; y < depth.rows; ++y) {
    const int16_t* d = depth.ptr<int16_t>(y);
    int32_t* l = labels.ptr<int32_t>(y);
    for (int x = 0; x < depth.cols; ++x) {
      // With min_depth 500 and far_depth 4000, 4000 gives 0, 500 gives -1 and 501 gives 3. The
      // warp accepts a depth equal to min_depth, yet it is labelled as no depth here. In
      // DepthHistory::UpdatePixels label 0 can be learnt, -1 weakens the background and 3 leaves
      // it alone.
      l[x] = d[x] >= farDepth_ ? 0 : (d[x] <= minDepth_ ? -1 : 3);
    }
  }
}
