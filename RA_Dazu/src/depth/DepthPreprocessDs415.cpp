// DepthPreprocessDs415: centred warp, range depth and the joint filter-and-fill pass.
#include "depth/DepthPreprocessDs415.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <opencv2/imgproc.hpp>

#include "depth/DepthPreprocessSteps.h"
#include "modules/PlaneCheck.h"
#include "utils/race_handover.h"

// Aligns raw depth to the colour view, derives a separate range depth from the raw plane, and
// cleans a copy of the aligned depth before labelling it. Process checks the planes first, then
// picks the joint filter-and-fill pass or the plain island filter by resolution. MakeRangeDepth is
// a virtual step, so a subclass can change the range depth alone. The masks and component labels
// are members rewritten on each use, so one instance must not process two frames at once.
DepthPreprocessDs415::DepthPreprocessDs415(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocess(setup, params) {}

DepthPreprocessDs415::~DepthPreprocessDs415() = default;

int DepthPreprocessDs415::Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap,
                                  const cv::Mat& /*colour*/, const cv::Mat& /*secondColour*/, cv::Mat& rangeDepth,
                                  cv::Mat& alignedDepth, cv::Mat& alignedInfrared, cv::Mat& processedDepth,
                                  cv::Mat& labels, bool hasInfrared, bool /*hasSecondColour*/) {
  const bool useInfrared =
      CheckAlignPlanes(depth, infrared, uvMap, alignedDepth, alignedInfrared, hasInfrared, alignDepth_);
  RequireRawDepthAtLeastAligned(depth, alignedDepth, "DepthPreprocessDs415");
  PrepareRangeDepthPlane(rangeDepth, depth, "DepthPreprocessDs415");
  WarpOrCopy(depth, infrared, uvMap, alignedDepth, alignedInfrared, useInfrared);
  // Works from the raw depth, so nothing done to the aligned planes affects it.
  MakeRangeDepth(depth, rangeDepth);
  // The joint pass reads alignedDepth while writing processedDepth, so this must be a deep copy
  // and not a shared header.
  alignedDepth.copyTo(processedDepth);
  // Holes are worth filling only when the aligned image is finer than half the raw one.
  if (alignedDepth.cols > depth.cols / 2 || alignedDepth.rows > depth.rows / 2) {
    // One dimension above half is enough: with a raw width of 640, an aligned width of 400 exceeds
    // 320 and comes here, while 320 x 240 from 640 x 480 takes the plain filter.
    FilterAndFillDepth(alignedDepth, processedDepth);
  } else {
    FilterDepth(processedDepth);
  }
  if (alignDepth_ && useFillShadow_ != 0) FillShadow(processedDepth);
  LabelDepth(processedDepth, labels);
  return 0;
}

void DepthPreprocessDs415::MakeRangeDepth(const cv::Mat& depth, cv::Mat& rangeDepth) {
  LimitDepthRange(depth, minDepth_, farDepth_, rangeDepth);
}

void DepthPreprocessDs415::WarpDepth(const cv::Mat& depth, const cv::Mat& uvMap, cv::Mat& out) {
  RequirePlaneAtLeast(depth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessDs415", "depth");
  RequirePlane(uvMap, cv::Size(depth.cols * 2, depth.rows), CV_32FC1, "DepthPreprocessDs415", "UV");
  RequirePlaneAtLeast(out, cv::Size(1, 1), CV_16SC1, "DepthPreprocessDs415", "aligned depth");
  // The warp scatters raw pixels, so some targets receive nothing. They must already hold the
  // invalid value, which the nearest-depth test below also relies on to recognise an unwritten
  // target.
  out.setTo(invalidDepth_);
  const bool plain = warpingScale_ == 1.0f && warpingShift_ == 0.0f;
  const float scale = warpingScale_;
  // Folds the scaling about the image centre into one offset: t * scale + centre equals (t - 0.5)
  // * scale + 0.5 + shift. With scale 0.8 and shift 0 the offset is 0.1, so 0 maps to 0.1, 0.5
  // stays at 0.5 and 1 maps to 0.9.
  const float centre = 0.5f - 0.5f * warpingScale_ + warpingShift_;
  const float outRows = static_cast<float>(out.rows);
  const float outCols = static_cast<float>(out.cols);
  for (int y = 0; y < depth.rows; ++y) {
    const int16_t* d = depth.ptr<int16_t>(y);
    const float* uv = uvMap.ptr<float>(y);
    for (int x = 0; x < depth.cols; ++x) {
      const int16_t value = d[x];
      if (value < minDepth_ || value > maxDepth_) continue;
      const float col = plain ? uv[2 * x] * outCols : outCols * (uv[2 * x] * scale + centre);
      const float row = plain ? uv[2 * x + 1] * outRows : outRows * (uv[2 * x + 1] * scale + centre);
      // trunc(t) is in (0, n) exactly when 1 <= t < n; NaN and far values fail before the cast.
      if (!(row >= 1.0f && row < outRows && col >= 1.0f && col < outCols)) continue;
      int16_t& target = out.ptr<int16_t>(static_cast<int>(row))[static_cast<int>(col)];
      // When several raw pixels land on one target the nearest wins: 900 followed by 700 leaves
      // 700. The second test admits the first value even when the invalid marker is smaller than
      // real depths.
      if (value < target || target == invalidDepth_) target = value;
    }
  }
}

void DepthPreprocessDs415::FilterAndFillDepth(const cv::Mat& alignedDepth, cv::Mat& processedDepth) {
  RequirePlaneAtLeast(alignedDepth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessDs415", "aligned depth");
  RequirePlane(processedDepth, alignedDepth.size(), CV_16SC1, "DepthPreprocessDs415", "processed depth");
  cv::compare(processedDepth, 0, positiveDepth_, cv::CMP_GT);
  cv::inRange(processedDepth, cv::Scalar(minDepth_), cv::Scalar(farDepth_), range_);
  // Close the range region's small gaps and pull its outline in.
  cv::dilate(range_, range_, cv::Mat::ones(5, 5, CV_8UC1));
  // The dilation grows the region by 2 pixels and this erosion takes back 3, so gaps up to 4
  // pixels wide stay closed while a straight outline ends 1 pixel further in.
  cv::erode(range_, range_, cv::Mat::ones(7, 7, CV_8UC1));
  // Must run before the loop: the labels describe the depth as it was before any pixel is filled
  // or cut, and the tasks only read them.
  components_.FilterSmallCCFg(positiveDepth_, smallCcThreshold_, componentLabels_);
  const int rows = processedDepth.rows;
  const int cols = processedDepth.cols;
  const int16_t invalid = invalidDepth_;
  const int16_t far = farDepth_;
  tbb::task_group_context context;
  int handOver = 0;
  HANDOVER_RELEASE(&handOver);
  // Candidates come from the aligned depth, which no task writes: the rows are independent.
  tbb::parallel_for(
      tbb::blocked_range<int>(0, rows, 16),
      [&](const tbb::blocked_range<int>& span) {
        HANDOVER_ACQUIRE(&handOver);
        for (int y = span.begin(); y < span.end(); ++y) {
          int16_t* d = processedDepth.ptr<int16_t>(y);
          const uint8_t* inRange = range_.ptr<uint8_t>(y);
          const int32_t* label = componentLabels_.ptr<int32_t>(y);
          const int16_t* a = alignedDepth.ptr<int16_t>(y);
          for (int x = 0; x < cols; ++x) {
            // A hole at column 10 tries column 12, then two rows down, then column 8, then two
            // rows up, and stays invalid if none has depth. The index tests keep each probe inside
            // the image.
            if (d[x] == invalid && inRange[x]) {
              if (x + 2 < cols && a[x + 2] != invalid) {
                d[x] = a[x + 2];
              } else if (y + 2 < rows && alignedDepth.ptr<int16_t>(y + 2)[x] != invalid) {
                d[x] = alignedDepth.ptr<int16_t>(y + 2)[x];
              } else if (x >= 2 && a[x - 2] != invalid) {
                d[x] = a[x - 2];
              } else if (y >= 2 && alignedDepth.ptr<int16_t>(y - 2)[x] != invalid) {
                d[x] = alignedDepth.ptr<int16_t>(y - 2)[x];
              }
            } else if (d[x] < far && label[x] == -1) {
              // Cuts small islands nearer than far_depth; those at or beyond it are kept. Each
              // pixel takes one branch only, so a pixel cut here is not refilled in this pass.
              d[x] = invalid;
            }
          }
        }
        HANDOVER_RELEASE(&handOver);
      },
      tbb::auto_partitioner(), context);
  HANDOVER_ACQUIRE(&handOver);
}
