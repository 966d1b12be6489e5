// UserExtraction: construction and parameters, module graph set-up and post-processing.
#include "engines/UserExtraction.h"

#include <opencv2/imgproc.hpp>

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <array>
#include <boost/lexical_cast.hpp>
#include <stdexcept>
#include <utility>

#include "depth/DepthProcessTypical.h"
#include "engines/EdgeStabilizer.h"
#include "frames/FrameSizes.h"
#include "frames/VmoFrame3D.h"
#include "modules/EdgeWeightModule.h"
#include "modules/ModuleFactory.h"
#include "modules/NodeWeightModule.h"
#include "ue/ParamReaders.h"
#include "utils/het_mem.h"
#include "utils/race_handover.h"
#include "vmolog.h"

namespace {

// Sets up a graph-cut segmentation engine from string parameters and capture sizes, and turns the
// resulting labels into an output-size alpha. InitUE drops the former frames and modules, builds
// the new modules, solver and region stage, and finally wires a TBB flow graph with one update
// node per module and one for the current frame. For each frame, StartModuleUpdates fires those
// nodes and WaitModuleUpdates joins them; previousFrame_ and currentFrame_ are shared with the
// workers and must not change in between. PostProcess then carries labels_ through the working
// alpha, optional edge stabilising and one of two upscalers.
vmo::logapi::Logger gUserExtractionLog("UserExtraction");

// Largest colour side a set-up record may name: keeps every derived size and allocation sane.
constexpr int kMaxColourSide = 16384;

// Fixed-point gray weights (14 fractional bits) by channel value; the red table carries the
// rounding term.
struct GrayTables {
  // The three weights add up to 16384 = 2^14, so gray never leaves the byte range: white gives 255
  // * 16384 + 8192, which shifts down to 255.
  std::array<int32_t, 256> b, g, r;
  GrayTables() {
    for (int v = 0; v < 256; ++v) {
      b[v] = v * 1868;
      g[v] = v * 9617;
      r[v] = v * 4899 + 8192;
    }
  }
};
// Filled during start-up and only read afterwards, so parallel rows share it without a lock.
const GrayTables kGray;

// count BGR pixels to gray.
void GrayRun(const uint8_t* bgr, uint8_t* gray, int count) {
  // For B, G, R = 10, 20, 30 the sum is 18680 + 192340 + 146970 + 8192 = 366182, and the shift by
  // 14 gives 22, the rounded value of 21.85.
  for (int x = 0; x < count; ++x, bgr += 3) gray[x] = uint8_t((kGray.b[bgr[0]] + kGray.g[bgr[1]] + kGray.r[bgr[2]]) >> 14);
}

// Throws when the key is absent or when its text is not a number as a whole; a trailing space is
// enough to fail.
float ReadFloat(const ParamMap& map, const std::string& key) { return boost::lexical_cast<float>(map.at(key)); }

}  // namespace

// These keys are std::string objects built during start-up, so static initialisers of other source
// files must not rely on them.
const std::string UserExtraction::PARAM_CHROMAKEY_ENABLE = "chromakey_enable";
const std::string UserExtraction::PARAM_CHROMAKEY_ANGLE = "chromakey_angle";
const std::string UserExtraction::PARAM_CHROMAKEY_NOISE = "chromakey_noise";
const std::string UserExtraction::PARAM_GPU_POSTPROCESS = "gpu_postprocess";
const std::string UserExtraction::PARAM_STABILIZE_EDGE = "stabilize_edge";
const std::string UserExtraction::PARAM_TABLE_MODE = "table_mode";
const std::string UserExtraction::PARAM_GT_ALPHA = "gt_alpha";

const std::string& UserExtraction::StabilizeEdgeParam() { return PARAM_STABILIZE_EDGE; }
const std::string& UserExtraction::TableModeParam() { return PARAM_TABLE_MODE; }
const std::string& UserExtraction::GtAlphaParam() { return PARAM_GT_ALPHA; }

UserExtraction::UserExtraction(AspectRatioType type, const ParamMap* params) {
  // Every key read below has a default here, so a caller may pass just the values it wants to
  // change.
  ParamMap merged = {{PARAM_CHROMAKEY_ENABLE, "0"}, {PARAM_CHROMAKEY_ANGLE, "30"}, {PARAM_CHROMAKEY_NOISE, "16"},
                     {PARAM_GPU_POSTPROCESS, "1"},  {PARAM_STABILIZE_EDGE, "1"},  {PARAM_TABLE_MODE, "0"},
                     {PARAM_GT_ALPHA, "0"}};
  // params_ receives the merged map, including keys this constructor does not read, only when the
  // caller passes a map. That is the map InitUE later hands to the region stage.
  if (params) {
    for (const auto& [key, value] : *params) merged[key] = value;
    params_ = merged;
  }
  chromaKey_ = RequireBoolParam(merged, PARAM_CHROMAKEY_ENABLE);
  chromaKeyAngle_ = ReadFloat(merged, PARAM_CHROMAKEY_ANGLE);
  chromaKeyNoise_ = ReadFloat(merged, PARAM_CHROMAKEY_NOISE);
  gpuPostProcess_ = RequireBoolParam(merged, PARAM_GPU_POSTPROCESS);
  stabilizeEdges_ = RequireBoolParam(merged, PARAM_STABILIZE_EDGE);
  tableMode_ = RequireBoolParam(merged, PARAM_TABLE_MODE);
  gtAlpha_ = RequireBoolParam(merged, PARAM_GT_ALPHA);

  // The height is set before the swap below, so for type 2 the 240 ends up as the width. Type 0
  // keeps it as the height, and types 1 and 3 keep the default height value.
  if (type == 0 || type == 2) {
    procSize_.height = 240;
    graphSize_.height = 240;
  }
  if (type == 2 || type == 3) {
    portrait_ = true;
    // The depth working size is swapped as well, although its height is not changed above.
    for (cv::Size* size : {&procSize_, &graphSize_, &depthWorkSize_}) std::swap(size->width, size->height);
  }
  startNode_ = std::make_unique<StartNode>(graph_);
  graph_.reset();
}

// The update nodes go first: their bodies use this object, and their edges start at the start
// node.
UserExtraction::~UserExtraction() {
  ClearUpdateNodes();
  startNode_.reset();
}

void UserExtraction::ClearUpdateNodes() {
  // No update may still run on a module or frame that goes, and the start node must not keep a
  // destroyed successor: a set-up that fails half-way leaves it for the next frame's message.
  graph_.wait_for_all();
  if (startNode_) {
    // Edges are cut while both ends still exist; only then are the nodes destroyed, and with them
    // their shared hold on the modules.
    for (const auto& node : updateNodes_) tbb::flow::remove_edge(*startNode_, *node);
  }
  updateNodes_.clear();
}

int UserExtraction::InitUE(vmo::CameraDevice* /*device*/, const char* /*config*/) { return 0; }

// Both size checks come before any state changes, so a record they reject leaves the former set-up
// in place. An exception after that point leaves the engine partly rebuilt.
int UserExtraction::InitUE(const vmo::SetupInfo& setup) {
  if (setup.colorWidth < 1 || setup.colorWidth > kMaxColourSide || setup.colorHeight < 1 ||
      setup.colorHeight > kMaxColourSide) {
    throw std::invalid_argument("UserExtraction::InitUE: colour size " + std::to_string(setup.colorWidth) + "x" +
                                std::to_string(setup.colorHeight) + " outside 1.." + std::to_string(kMaxColourSide));
  }
  // The depth size is checked only for engines that crop the depth plane; a plane equal to the
  // working size passes.
  if (depthCroppedToWorkSize_ &&
      (setup.depthWidth < depthWorkSize_.width || setup.depthHeight < depthWorkSize_.height)) {
    throw std::invalid_argument("UserExtraction::InitUE: the depth plane Z is " + std::to_string(setup.depthWidth) +
                                "x" + std::to_string(setup.depthHeight) + ", smaller than the aligned depth " +
                                std::to_string(depthWorkSize_.width) + "x" + std::to_string(depthWorkSize_.height) +
                                " this engine works at");
  }
  VMOLOG(gUserExtractionLog, 2, "Init UserExtraction");
  // Must come before the frames and modules are dropped, as a running update may still be reading
  // them.
  ClearUpdateNodes();
  // Frames of the former sizes must not reach the new modules or region stage.
  previousFrame_.reset();
  currentFrame_.reset();
  modules_.clear();
  graphModules_ = std::make_unique<GraphModules>();
  cameraSetup_ = setup;
  // Node modules alone decide the branch: a record that lists only edge modules also takes
  // setup(). The this-> is needed because the parameter hides the method of the same name.
  if (setup.nodeModules.empty()) {
    this->setup();
  } else {
    ModuleSetup(setup);
  }
  graphCut_ = std::make_unique<RectGraphCut<float>>(graphSize_.width, graphSize_.height, 1);
  if (labels_.rows != graphSize_.height || labels_.cols != graphSize_.width || labels_.type() != CV_8UC1) {
    labels_.create(graphSize_.height, graphSize_.width, CV_8UC1);
  }
  edgeStabilizerState_ = vmo::CreateEdgeStabilizerState(graphSize_.width, graphSize_.height);
  // Must precede the region stage, which is built from the procSetup_ filled here.
  InitSetupInfo(setup);
  regionProcess_.reset(CreateRegionProcess(*procSetup_, &params_));
  InitPostProcessInfo(params_);
  // Comes last because it creates one update node for each entry then in modules_.
  InitUEInternal();
  return 0;
}

int UserExtraction::reset() { return 0; }

// The capture and output sizes are taken over in InitUE, so frames created before it do not have
// the sizes of the stream.
std::shared_ptr<vmo::Frame> UserExtraction::createFrame() {
  vmo::frame_sizes_t sizes;
  sizes.colorSize = colorSize_;
  sizes.depthSize = depthSize_;
  sizes.colorProcSize = procSize_;
  sizes.workSize = graphSize_;
  sizes.depthProcSize = depthWorkSize_;
  sizes.outputSize = getOutSize();
  return std::make_shared<vmo::Frame3D>(sizes);
}

cv::Size UserExtraction::getOutSize() { return outSize_; }
UE_Baton UserExtraction::getBaton() { return baton_; }
// Always null here, so callers must be ready for no record.
const vmo::FeedbackRecord* UserExtraction::getFeedbackSignal() { return nullptr; }
void UserExtraction::switchGPUPath(bool on) { gpuPostProcess_ = on; }
bool UserExtraction::IsRunningGPU() { return gpuPostProcess_; }
// After InitUE this is the focal length at the processing size, not at the capture size.
float UserExtraction::getFocalLengthX() { return colorFx_; }
float UserExtraction::getFocalLengthY() { return colorFy_; }
int UserExtraction::getProcWidth() { return procSize_.width; }
int UserExtraction::getProcHeight() { return procSize_.height; }
// The engine keeps ownership, and the next InitUE replaces the object, so the pointer must not be
// held across it.
RegionProcess* UserExtraction::getRegionProcess() { return regionProcess_.get(); }

// Returns a new object that the caller must own; InitUE puts it straight into regionProcess_.
RegionProcess* UserExtraction::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  return new DepthProcessTypical(setup, params);
}

RegionProcess* UserExtraction::CreateRegionProcess(const vmo::SetupInfo& setup) {
  return new DepthProcessTypical(setup, nullptr);
}

void UserExtraction::resizeBuffers(std::shared_ptr<vmo::Frame> /*frame*/) {}

// The focal lengths and sizes must be stored before ComputeFocalLength, and the record for the
// region stage is filled from the scaled results.
void UserExtraction::InitSetupInfo(const vmo::SetupInfo& s) {
  colorFx_ = s.colorFx;
  colorFy_ = s.colorFy;
  depthSize_ = {s.depthWidth, s.depthHeight};
  depthFx_ = s.depthFx;
  depthFy_ = s.depthFy;
  colorSize_ = {s.colorWidth, s.colorHeight};
  outSize_ = colorSize_;
  ComputeFocalLength();  // from the capture sizes just taken
  auto proc = std::make_unique<vmo::SetupInfo>();
  proc->colorWidth = procSize_.width;
  proc->colorHeight = procSize_.height;
  proc->colorFx = colorFx_;
  proc->colorFy = colorFy_;
  // The principal point is placed at the middle of the processing picture instead of being scaled
  // from the capture record: a width of 320 gives 160.
  proc->colorCx = float(procSize_.width) * 0.5f;
  proc->colorCy = float(procSize_.height) * 0.5f;
  proc->depthWidth = depthWorkSize_.width;
  proc->depthHeight = depthWorkSize_.height;
  proc->depthFx = depthFx_;
  proc->depthFy = depthFy_;
  proc->depthCx = float(depthWorkSize_.width) * 0.5f;
  proc->depthCy = float(depthWorkSize_.height) * 0.5f;
  procSetup_ = std::move(proc);
}

// Scales the focal lengths in place, so it must run once for each fresh set of capture values; a
// second run would scale them again. A capture width of 1280 processed at 320 divides by 4,
// turning 1000 into 250.
void UserExtraction::ComputeFocalLength() {
  if (colorSize_.width >= 1 && colorSize_.height >= 1 && procSize_.width >= 1 && procSize_.height >= 1) {
    colorFx_ /= float(colorSize_.width) / float(procSize_.width);
    colorFy_ /= float(colorSize_.height) / float(procSize_.height);
  }
  // Depth sizes may be zero when InitUE has not checked them; the depth focal lengths then stay as
  // given, with no division by zero.
  if (depthSize_.width >= 1 && depthSize_.height >= 1 && depthWorkSize_.width >= 1 && depthWorkSize_.height >= 1) {
    depthFx_ /= float(depthSize_.width) / float(depthWorkSize_.width);
    depthFy_ /= float(depthSize_.height) / float(depthWorkSize_.height);
  }
}

// A name for which the factory returns null is logged and skipped, so one unknown module does not
// stop the set-up.
void UserExtraction::ModuleSetup(const vmo::SetupInfo& setup) {
  for (const auto& [name, params] : setup.nodeModules) {
    if (auto module = CreateNodeModule(name, params)) {
      addNodeModule(module);
    } else {
      VMOLOG(gUserExtractionLog, 4, "Unknown node module \"" << name << "\" skipped");
    }
  }
  for (const auto& [name, params] : setup.edgeModules) {
    if (auto module = CreateEdgeModule(name, params)) {
      addEdgeModule(module);
    } else {
      VMOLOG(gUserExtractionLog, 4, "Unknown edge module \"" << name << "\" skipped");
    }
  }
}

// The module is stored twice: modules_ drives the per-frame updates, while graphModules_ groups it
// as a node term. An empty pointer is refused here because the update nodes dereference each
// entry.
void UserExtraction::addNodeModule(const std::shared_ptr<NodeWeightModule>& module) {
  if (!module) throw std::invalid_argument("UserExtraction::addNodeModule: empty module");
  modules_.push_back(module);
  graphModules_->AddNode(module);
}

void UserExtraction::addEdgeModule(const std::shared_ptr<EdgeWeightModule>& module) {
  if (!module) throw std::invalid_argument("UserExtraction::addEdgeModule: empty module");
  modules_.push_back(module);
  graphModules_->AddEdge(module);
}

void UserExtraction::InitUEInternal() {
  smallKernel_ = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  // A 9x9 square reaches four pixels to each side and the 3x3 one a single pixel; CreateMask
  // relies on both reaches.
  largeKernel_ = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
  InitUpscaleJbf();
  VMOLOG(gUserExtractionLog, 2, "Failed to create CM context, falling back to CPU");
  // Cuts the edges of the old start node before it is replaced below.
  ClearUpdateNodes();
  startNode_ = std::make_unique<StartNode>(graph_);
  graph_.reset();
  for (const std::shared_ptr<Module>& module : modules_) {
    // Each body holds its own shared pointer to the module, so the module lives as long as its
    // node. The nodes may run at the same time, so no update may count on another having finished.
    updateNodes_.push_back(std::make_unique<UpdateNode>(
        graph_, [this, module, label = module->name + ":update"](const tbb::flow::continue_msg&) {
          HANDOVER_ACQUIRE(this);
          // The local copy keeps the frame alive during the update. On the first frame after a
          // set-up there is no previous frame and the body does nothing.
          const std::shared_ptr<vmo::Frame> previous = previousFrame_;
          if (previous) module->update(*previous);
          HANDOVER_RELEASE(this);
        }));
  }
  // This node works on the current frame, while the module updates are given the previous one.
  updateNodes_.push_back(std::make_unique<UpdateNode>(graph_, [this](const tbb::flow::continue_msg&) {
    HANDOVER_ACQUIRE(this);
    const std::shared_ptr<vmo::Frame> current = currentFrame_;
    if (current) current->gaussColor();
    HANDOVER_RELEASE(this);
  }));
  // Each update node has the start node as its single predecessor, so one message runs every body
  // exactly once.
  for (const auto& node : updateNodes_) tbb::flow::make_edge(*startNode_, *node);
}

// The update bodies run on the library's workers, which the thread checker cannot follow.
void UserExtraction::StartModuleUpdates() {
  // Must precede the message, as a worker may enter its body and acquire before try_put returns.
  HANDOVER_RELEASE(this);
  startNode_->try_put(tbb::flow::continue_msg());
}

// Pairs with StartModuleUpdates: only after it returns may the caller replace the frames or read
// what the updates wrote.
void UserExtraction::WaitModuleUpdates() {
  graph_.wait_for_all();
  HANDOVER_ACQUIRE(this);
}

void UserExtraction::InitPostProcessInfo(const ParamMap& /*params*/) {
  // The element serves twice, for the erosion and, through its size, as the Gaussian window, whose
  // sides must be odd.
  postProcessElement_ = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
}

// The window of 15 is sampled at every second row and column. The adaptive range needs a
// one-channel guide, which is why UpscaleAlphaJBF passes gray_ and not the colour picture.
void UserExtraction::InitUpscaleJbf() { upscaler_ = std::make_unique<vmo::UpscaleJBF<15, 2>>(true, true); }

void UserExtraction::PostProcess(const std::shared_ptr<vmo::Frame>& current,
                                 const std::shared_ptr<vmo::Frame>& previous) {
  vmo::Frame& frame = *current;
  cv::Mat& alpha = frame.alphaWork.Mat();
  // Writes 255 where the label is the source label and 0 elsewhere.
  cv::compare(labels_, cv::Scalar(RectGraphCut<float>::kSourceLabel), alpha, cv::CMP_EQ);
  // Stabilising compares with the previous colour and alpha, so a frame without a predecessor
  // skips it. It has to run before the upscaling, which reads this alpha.
  if (previous && stabilizeEdges_) {
    vmo::StabilizeEdges(edgeStabilizerState_, previous->colorWork.Mat(), frame.colorWork.Mat(),
                        previous->alphaWork.Mat(), frame.floatWorkA.Mat(), alpha);
  }
  // Must come before the upscaling, as UpscaleAlphaJBF uses colorOut as its guide.
  frame.CalcRawRoi().copyTo(frame.colorOut.Mat());
  if (gaussianUpscale_) {
    UpscaleAlphaGaussianBlur(frame.alphaWork, frame.alphaOut);
  } else {
    UpscaleAlphaJBF(frame.colorOut, frame.alphaWork, frame.alphaOut);
  }
}

// Erodes and blurs the working alpha in place, so afterwards it holds soft values instead of 0 and
// 255.
void UserExtraction::UpscaleAlphaGaussianBlur(vmo::HetMem& alpha, vmo::HetMem& out) {
  cv::Mat& a = alpha.Mat();
  cv::erode(a, a, postProcessElement_);
  // A sigma of 0 makes OpenCV derive it from the window: for 5 it is 0.3 * (2 - 1) + 0.8 = 1.1.
  cv::GaussianBlur(a, a, postProcessElement_.size(), 0, 0, cv::BORDER_REFLECT_101);
  if (out.width() == alpha.width() && out.height() == alpha.height()) {
    out = alpha;
  } else {
    cv::resize(a, out.Mat(), out.Mat().size(), 0, 0, cv::INTER_LINEAR);
  }
}

void UserExtraction::UpscaleAlphaJBF(const vmo::HetMem& guide, const vmo::HetMem& alpha, vmo::HetMem& out) {
  // At equal sizes there is nothing to enlarge, so neither the mask nor the gray guide is
  // computed.
  if (out.width() == alpha.width() && out.height() == alpha.height()) {
    out = alpha;
    return;
  }
  CreateMask(alpha.Mat(), guide.Mat(), band_, widened_, gray_);
  // The upscaler refines only band_; widened_ merely decides where the gray guide gets filled.
  upscaler_->Process(alpha.Mat(), gray_, band_, out.Mat());
}

// Marks the pixels whose 3x3 neighbourhood is not uniform, then converts the guide to gray only
// around them.
void UserExtraction::CreateMask(const cv::Mat& alpha, const cv::Mat& guide, cv::Mat& band, cv::Mat& widened,
                                cv::Mat& gray) {
  if (guide.type() != CV_8UC3) throw std::invalid_argument("UserExtraction::CreateMask: the guide must be 8-bit BGR");
  cv::dilate(alpha, band, smallKernel_);
  cv::erode(alpha, eroded_, smallKernel_);
  // For a row 0 0 255 255, dilation gives 0 255 255 255 and erosion 0 0 0 255, so the band is 0
  // 255 255 0: one pixel on each side of the edge.
  cv::bitwise_and(band, ~eroded_, band);
  // Four more grid pixels cover the upscaler's reach of 7 output pixels once the scale is 2 or
  // more, as 4 * 2 = 8.
  cv::dilate(band, widened, largeKernel_);
  if (gray.rows != guide.rows || gray.cols != guide.cols || gray.type() != widened.type()) {
    // Zeroed: the upscaler's windows may reach pixels no block below writes.
    gray = cv::Mat::zeros(guide.rows, guide.cols, widened.type());
  }
  // Prevents a division by zero in the scales below.
  if (widened.rows < 1 || widened.cols < 1) return;
  // The scales round down: 1000 columns over 320 give 3, and the last block takes the remainder.
  const int sx = gray.cols / widened.cols, sy = gray.rows / widened.rows;
  if (sx < 2 || sy < 2) {
    // Four grid pixels of widening then cover less than the upscaler's window radius of output
    // pixels, so the guide is needed everywhere.
    tbb::parallel_for(tbb::blocked_range<int>(0, gray.rows, 1), [&](const tbb::blocked_range<int>& rows) {
      for (int y = rows.begin(); y < rows.end(); ++y) GrayRun(guide.ptr<uint8_t>(y), gray.ptr<uint8_t>(y), gray.cols);
    });
    return;
  }
  // Each task writes only the output rows of its own grid rows, so the tasks need no lock.
  tbb::parallel_for(tbb::blocked_range<int>(0, widened.rows, 1),
                    [&](const tbb::blocked_range<int>& rows) { Parallel_FillGray(gray, widened, guide, sx, sy, rows); },
                    tbb::auto_partitioner());
}

void UserExtraction::Parallel_FillGray(cv::Mat& gray, const cv::Mat& widened, const cv::Mat& guide, int sx, int sy,
                                       const tbb::blocked_range<int>& rows) {
  for (int i = rows.begin(); i < rows.end(); ++i) {
    const uint8_t* w = widened.ptr<uint8_t>(i);
    // The last block row and column reach the output's edge when the scale is not a whole number.
    const int yEnd = i + 1 == widened.rows ? gray.rows : sy * (i + 1);
    for (int j = 0; j < widened.cols; ++j) {
      // Blocks outside the widened band are skipped and keep what gray already held.
      if (!w[j]) continue;
      // With 100 columns over 30 grid cells sx is 3, so the last block starts at 87 and runs to
      // 100, 13 pixels instead of 3.
      const int x0 = sx * j, xEnd = j + 1 == widened.cols ? gray.cols : sx * (j + 1);
      for (int y = sy * i; y < yEnd; ++y) GrayRun(guide.ptr<uint8_t>(y) + 3 * x0, gray.ptr<uint8_t>(y) + x0, xEnd - x0);
    }
  }
}
