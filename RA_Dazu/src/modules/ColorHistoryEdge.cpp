// ColorHistoryEdge: row-parallel distances, adaptive scale, history dividers and weight rows.
#include "modules/ColorHistoryEdge.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <stdexcept>
#include <string>

#include "modules/EdgeContrast.h"
#include "modules/FrameAccess.h"
#include "ue/ParamReaders.h"
#include "utils/het_mem.h"

namespace {

// Turns colour distances between neighbouring pixels, divided by a learned edge history, into
// horizontal and vertical edge weights. On every updateInterval_-th call, update feeds the colour
// plane to the history. For each frame, SetupParallel must finish before any weight rows are asked
// for: it matches the buffers to the working size, fills the distance planes, optionally adapts
// betaEdge_, and has the history compute its dividers. The row methods then read that shared state
// and write just their own rows, so they can run side by side.
int32_t ReadUpdateInterval(const ParamMap& params) {
  const int interval = GetIntParam(params, "update_interval", 1);
  if (interval < 1) {
    throw std::invalid_argument("ColorHistoryEdge: \"update_interval\" must be at least 1, not " +
                                std::to_string(interval));
  }
  return interval;
}

bool Fits(const vmo::HetMem& plane, cv::Size size, int type) {
  return !plane.empty() && plane.type() == type && plane.width() == size.width && plane.height() == size.height;
}

}  // namespace

// The configured height and width are just a starting size; SetupParallel replaces the buffers as
// soon as a frame's working size differs.
ColorHistoryEdge::ColorHistoryEdge(const ParamMap& params) : EdgeWeightParallelModule("ColorHistory", params) {
  height_ = GetIntParam(params, "height", 540);
  width_ = GetIntParam(params, "width", 960);
  gamma = GetFloatParam(params, "gamma", 75.0f);
  betaEdge_ = GetFloatParam(params, "beta_edge", -0.05f);
  fingerBetaEdge_ = GetFloatParam(params, "finger_beta_edge", -0.05f);
  useAdaptiveSigma_ = GetBoolParam(params, "use_adaptive_sigma", false);
  useL1Norm_ = GetBoolParam(params, "use_l1_norm", false);
  history_ = std::make_unique<EdgeHistory2>(ParamMap(params));
  updateInterval_ = ReadUpdateInterval(params);
  pixelCount_ = width_ * height_;
  horizontalDistance_ = cv::Mat::zeros(height_, width_, CV_32FC1);
  verticalDistance_ = cv::Mat::zeros(height_, width_, CV_32FC1);
  Reset();
}

ColorHistoryEdge::~ColorHistoryEdge() = default;

void ColorHistoryEdge::update(const vmo::Frame& frame) {
  ++updateCount_;
  // The counter goes up before the test, so with an interval of 2 the history sees calls 2, 4 and
  // so on, and with 1 it sees each call.
  if (updateCount_ % updateInterval_ == 0) history_->Update(frame_access::ColorPlane(frame).Mat());
}

void ColorHistoryEdge::Reset() { history_->Reset(); }

// The history, both distance planes and the stored size change together, since AddRows indexes
// them all with the same row and width. The update counter is left as it is.
void ColorHistoryEdge::Resize(int width, int height) {
  history_ = edge_contrast::SizedEdgeHistory(params, width, height);
  width_ = width;
  height_ = height;
  pixelCount_ = width * height;
  horizontalDistance_ = cv::Mat::zeros(height, width, CV_32FC1);
  verticalDistance_ = cv::Mat::zeros(height, width, CV_32FC1);
}

void ColorHistoryEdge::SetupParallel(const vmo::Frame& frame) {
  const vmo::HetMem& colour = frame_access::ColorPlane(frame);
  const cv::Size size = frame.workSize;
  // Checked before anything is resized, so a frame with unfit planes throws and leaves the buffers
  // and the history as they were. An empty working size skips the test.
  if (size.area() > 0 && (!Fits(colour, size, vmo::HetMem::FMT_8UC3) ||
                          !Fits(frame_access::AuxRegionPlane(frame), size, vmo::HetMem::FMT_32FC1))) {
    throw std::invalid_argument(name + ": the colour and hand-area planes must be 8-bit BGR and float of the " +
                                std::to_string(size.width) + "x" + std::to_string(size.height) + " working size");
  }
  // Runs on a change of size alone; otherwise the history object carries over from frame to frame.
  if (size.width != width_ || size.height != height_) Resize(size.width, size.height);
  const int w = size.width, h = size.height;

  if (rowSums_.rows != 1 || rowSums_.cols != h || rowSums_.type() != CV_32FC1) rowSums_.create(1, h, CV_32FC1);
  // Row 0 is not visited by the loop below, so its entry must be 0 for the total to be right.
  rowSums_.setTo(0.0f);
  if (h > 1) {
    const cv::Mat& picture = colour.Mat();
    float* sums = rowSums_.ptr<float>();
    tbb::task_group_context context;
    tbb::parallel_for(
        tbb::blocked_range<int>(1, h, 1),
        [&](const tbb::blocked_range<int>& rows) {
          for (int r = rows.begin(); r < rows.end(); ++r) {
            // Each row writes its own entry and its own rows of the distance planes, so the tasks
            // need no lock.
            sums[r] = edge_contrast::DistanceRow(picture.ptr<uint8_t>(r), picture.ptr<uint8_t>(r - 1),
                                                 horizontalDistance_.ptr<float>(r), verticalDistance_.ptr<float>(r),
                                                 w, useL1Norm_, useAdaptiveSigma_);
          }
        },
        tbb::auto_partitioner(), context);
  }
  if (useAdaptiveSigma_) {
    double total = 0.0;
    const float* sums = rowSums_.ptr<float>();
    // Summed in one thread and in row order, so the rounding, and with it the beta, does not
    // depend on how the rows were shared out among threads.
    for (int r = 0; r < h; ++r) total += sums[r];
    // The current beta goes in and is overwritten by the result, so one frame's value becomes the
    // input for the next. fingerBetaEdge_ stays as configured.
    betaEdge_ = edge_contrast::AdaptiveBeta(w, h, total, betaEdge_);
  }
  history_->SetInput(frame_access::SignedRegionPlane(frame));
  // Needs this frame's distances and the input set just before; the dividers it leaves in the
  // history are what AddRows reads.
  history_->ComputeDivider(horizontalDistance_, verticalDistance_);
}

template <bool kFourLanes>
void ColorHistoryEdge::AddRows(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical,
                               const Rows& rows) const {
  const vmo::HetMem& hand = frame_access::AuxRegionPlane(frame);
  const int w = horizontal.width();
  // The rows index the distance planes and dividers as the weight planes: SetupParallel sized
  // them from the same frame, so a mismatch is a call outside the row loop.
  if (rows.empty()) return;
  // The end of the row range is exclusive, so with a height of 540 a range ending at 540 passes
  // and one ending at 541 throws.
  const bool sized = horizontal.width() == width_ && vertical.width() == width_ && horizontal.height() == height_ &&
                     vertical.height() == height_ && rows.end() <= static_cast<size_t>(height_);
  if (!sized || !Fits(hand, cv::Size(width_, height_), vmo::HetMem::FMT_32FC1)) {
    throw std::invalid_argument(name + ": weight rows asked for planes the last SetupParallel did not size");
  }
  // The lane choice is fixed at compile time and picks the row function; checks, planes and
  // arguments are the same for both.
  const auto add = kFourLanes ? edge_contrast::AddWeights4 : edge_contrast::AddWeights;
  for (size_t row = rows.begin(); row < rows.end(); ++row) {
    const int r = static_cast<int>(row);
    const float* handRow = reinterpret_cast<const float*>(hand.ptr(r));
    // Horizontal weights pair the horizontal distances with the left divider; the vertical call
    // below pairs its distances with the up divider. Both use the same hand row and the same two
    // betas.
    add(reinterpret_cast<float*>(horizontal.ptr(r)), horizontalDistance_.ptr<float>(r),
        history_->leftDivider.ptr<float>(r), handRow, betaEdge_, fingerBetaEdge_, gamma, w);
    add(reinterpret_cast<float*>(vertical.ptr(r)), verticalDistance_.ptr<float>(r),
        history_->upDivider.ptr<float>(r), handRow, betaEdge_, fingerBetaEdge_, gamma, w);
  }
}

void ColorHistoryEdge::AddEdgeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                                vmo::HetMem& vertical, const Rows& rows) {
  AddRows<false>(frame, horizontal, vertical, rows);
}

// Goes through the same checks as the simple form, so it too depends on the last SetupParallel.
void ColorHistoryEdge::AddEdgeWeightsAcceleratedRows(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                                     vmo::HetMem& vertical, const Rows& rows) {
  AddRows<true>(frame, horizontal, vertical, rows);
}
