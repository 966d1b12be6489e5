// RegionProcess: sizes and planes, the preparation flow graph, output buffers, parameter layering.
#include "depth/RegionProcess.h"

#include <tbb/flow_graph.h>

#include <exception>

#include <opencv2/imgproc.hpp>

#include "depth/DistanceTransform.h"
#include "utils/race_handover.h"

namespace {

// Allocates `m` unless it already is a rows x cols plane of `type` with data; a new plane is zeroed.
void EnsurePlane(cv::Mat& m, int rows, int cols, int type) {
  if (m.data && m.dims == 2 && m.rows == rows && m.cols == cols && m.type() == type) return;
  m = cv::Mat::zeros(rows, cols, type);
}

}  // namespace

// The start node broadcasts one message per frame to the two distance nodes. A node's exception
// is kept and rethrown by the caller after the wait, so the graph stays usable.
struct RegionProcess::PreparationGraph {
  using Msg = tbb::flow::continue_msg;
  using Node = tbb::flow::continue_node<Msg>;

  PreparationGraph() : start(graph) { graph.reset(); }
  ~PreparationGraph() { RemoveNodes(); }

  void RemoveNodes() {
    if (foreground) tbb::flow::remove_edge(start, *foreground);
    if (background) tbb::flow::remove_edge(start, *background);
    background.reset();
    foreground.reset();
  }

  std::unique_ptr<Node> MakeNode(const cv::Mat& mask, cv::Mat& distance, std::exception_ptr& error) {
    return std::make_unique<Node>(graph, [this, &mask, &distance, &error](const Msg&) {
      HANDOVER_ACQUIRE(&handOver);
      try {
        DistanceTransformBelow(mask, 1, distance);
      } catch (...) {
        error = std::current_exception();
      }
      HANDOVER_RELEASE(&handOver);
      return Msg();
    });
  }

  // Declared before the nodes, which unregister from it when they go.
  tbb::flow::graph graph;
  tbb::flow::broadcast_node<Msg> start;
  std::unique_ptr<Node> foreground;
  std::unique_ptr<Node> background;
  std::exception_ptr foregroundError;
  std::exception_ptr backgroundError;
  int handOver = 0;
};

RegionProcess::RegionProcess(const vmo::SetupInfo& /*setup*/) : graph_(std::make_unique<PreparationGraph>()) {}

RegionProcess::~RegionProcess() {
  regionMapBuffer_.release();
  weightsBuffer_.release();
  graph_.reset();
}

int RegionProcess::Run(const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&,
                       const cv::Mat&, const cv::Mat&, const cv::Mat&, bool, cv::Point*,
                       std::vector<vmo::userInfo>&, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&,
                       const vmo::FrameMode&, const vmo::FrameMode&, cv::Mat&, cv::Mat&, bool, bool) {
  return -1;
}

void RegionProcess::Update(const vmo::Frame& /*frame*/) {}

int RegionProcess::GetTriggerSignal(const vmo::UESignal& /*signal*/) { return -1; }

void RegionProcess::Init(const vmo::SetupInfo& setup, const ParamMap* overrides, ParamMap& params) {
  if (overrides) PatchParams(*overrides, params);
  depthWidth_ = setup.depthWidth;
  depthHeight_ = setup.depthHeight;
  depthPixels_ = depthWidth_ * depthHeight_;
  processingWidth_ = setup.colorWidth;
  processingHeight_ = setup.colorHeight;
  processingPixels_ = processingWidth_ * processingHeight_;
  depthFx_ = setup.depthFx;
  depthFy_ = setup.depthFy;
  colourFx_ = setup.colorFx;
  colourFy_ = setup.colorFy;
  // The region preparation reads last frame's definite background, so a new one starts empty.
  EnsurePlane(foregroundMask_, processingHeight_, processingWidth_, CV_8UC1);
  EnsurePlane(possibleForegroundMask_, processingHeight_, processingWidth_, CV_8UC1);
  EnsurePlane(definiteBackgroundMask_, processingHeight_, processingWidth_, CV_8UC1);
  EnsurePlane(backgroundMask_, processingHeight_, processingWidth_, CV_8UC1);
  EnsurePlane(backgroundDistance_, processingHeight_, processingWidth_, CV_32FC1);
  EnsurePlane(foregroundDistance_, processingHeight_, processingWidth_, CV_32FC1);
}

void RegionProcess::PrepareGraph() {
  PreparationGraph& g = *graph_;
  g.RemoveNodes();
  g.foreground = g.MakeNode(foregroundMask_, foregroundDistance_, g.foregroundError);
  g.background = g.MakeNode(backgroundMask_, backgroundDistance_, g.backgroundError);
  tbb::flow::make_edge(g.start, *g.foreground);
  tbb::flow::make_edge(g.start, *g.background);
}

void RegionProcess::RunPreparationGraph() {
  PreparationGraph& g = *graph_;
  g.foregroundError = nullptr;
  g.backgroundError = nullptr;
  HANDOVER_RELEASE(&g.handOver);
  g.start.try_put(PreparationGraph::Msg());
  g.graph.wait_for_all();
  HANDOVER_ACQUIRE(&g.handOver);
  if (g.foregroundError) std::rethrow_exception(g.foregroundError);
  if (g.backgroundError) std::rethrow_exception(g.backgroundError);
}

void RegionProcess::CreatePreColorSizeBuffers(bool useCaller, const cv::Mat& weights, const cv::Mat& regionMap) {
  if (useCaller) {
    ShareBuffer(weightsBuffer_, weights);
    ShareBuffer(regionMapBuffer_, regionMap);
    buffersShareCaller_ = true;
    return;
  }
  // A buffer still over an earlier frame's output must not write into it again.
  if (buffersShareCaller_) {
    weightsBuffer_.release();
    regionMapBuffer_.release();
    buffersShareCaller_ = false;
  }
  weightsBuffer_.create(processingHeight_, processingWidth_, CV_32FC1);
  regionMapBuffer_.create(processingHeight_, processingWidth_, CV_8UC1);
}

void RegionProcess::ResizePreColorSizeBuffers(const cv::Mat& weights, const cv::Mat& regionMap) {
  // The destinations are headers the caller owns: resizing into a copy of the header writes the
  // caller's pixels as long as the size and type stay.
  cv::Mat regionOut = regionMap;
  cv::Mat weightsOut = weights;
  cv::resize(regionMapBuffer_, regionOut, regionOut.size(), 0, 0, cv::INTER_NEAREST);
  cv::resize(weightsBuffer_, weightsOut, weightsOut.size(), 0, 0, cv::INTER_NEAREST);
}

void RegionProcess::ShareBuffer(cv::Mat& buffer, const cv::Mat& plane) {
  if (buffer.data == plane.data && buffer.size == plane.size && buffer.type() == plane.type() &&
      buffer.step == plane.step)
    return;
  buffer = plane;
}

void RegionProcess::PatchParams(const ParamMap& patch, ParamMap& params) {
  for (const auto& [key, value] : patch) params.insert_or_assign(key, value);
}
