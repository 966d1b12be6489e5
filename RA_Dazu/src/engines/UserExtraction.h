// UserExtraction: the base of the depth-camera engines: parameters and working sizes, the weight
// modules with their per-frame update graph, the grid graph cut, the region stage, and the
// post-processing that turns the cut's labels into the output alpha.
#pragma once

#include <opencv2/core/mat.hpp>

#include <tbb/blocked_range.h>
#include <tbb/flow_graph.h>
#include <tbb/task_group.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engines/UpscaleJBF.h"
#include "modules/GraphModules.h"
#include "modules/RectGraphCut.h"
#include "ue/AspectRatioType.h"
#include "ue/IUserExtraction.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "ue/UE_Baton.h"

class Module;
class NodeWeightModule;
class EdgeWeightModule;

namespace vmo {
class HetMem;
}

class UserExtraction : public IUserExtraction {
public:
  static const std::string PARAM_CHROMAKEY_ENABLE;
  static const std::string PARAM_CHROMAKEY_ANGLE;
  static const std::string PARAM_CHROMAKEY_NOISE;
  static const std::string PARAM_GPU_POSTPROCESS;
  static const std::string PARAM_STABILIZE_EDGE;
  static const std::string PARAM_TABLE_MODE;
  static const std::string PARAM_GT_ALPHA;
  static const std::string& StabilizeEdgeParam();
  static const std::string& TableModeParam();
  static const std::string& GtAlphaParam();

  // The seven keys take their defaults; entries of `params` replace them and, when given, become
  // the engine's parameters. A malformed value throws the reader's boost::bad_lexical_cast.
  UserExtraction(AspectRatioType type, const ParamMap* params);
  ~UserExtraction() override;

  int InitUE(vmo::CameraDevice* device, const char* config) override;
  // One frame: ground-truth, key-colour, graph or fallback (opaque) path, under flush-to-zero; the
  // caller's floating-point control state is restored on every exit. Returns 0; exceptions of
  // the modules, the region stage and the image library pass through. Never re-entered: the
  // families register without concurrent runs.
  int run(std::shared_ptr<vmo::Frame> frame, UE_Baton& baton) override;
  void setSingleUserMode(bool on) override;
  bool isSingleUserMode() override;
  // Selects the user at an output-size point for the next region step; any thread.
  void CheckUser(int x, int y) override;
  // The region stage's answer; -1 without one.
  int getTriggerSignal(const vmo::UESignal& signal) override;
  void SetInternalFlag(const std::string& module, const std::string& flag, int value) override;
  int GetInternalFlag(const std::string& module, const std::string& flag) const override;
  virtual void ResetModules();
  virtual bool IsInResetModulesExclusionList(const std::string& name) const;
  // Rebuilds modules, graph cut, label image, edge-stabiliser state, region stage, post-processing
  // and the update graph. A colour side below 1 or above 16384 throws std::invalid_argument
  // before anything is replaced; module and region-stage errors pass through. Returns 0.
  int InitUE(const vmo::SetupInfo& setup) override;
  int reset() override;
  // The base body makes a vmo::Frame3D of the engine's sizes.
  std::shared_ptr<vmo::Frame> createFrame() override = 0;
  cv::Size getOutSize() override;
  UE_Baton getBaton() override;
  const vmo::FeedbackRecord* getFeedbackSignal() override;
  void switchGPUPath(bool on) override;
  bool IsRunningGPU() override;
  float getFocalLengthX() override;
  float getFocalLengthY() override;
  int getProcWidth() override;
  int getProcHeight() override;
  RegionProcess* getRegionProcess() override;

  // Creates and adds the set-up record's node modules, then its edge modules; a name the
  // factory does not know is skipped with an error line.
  void ModuleSetup(const vmo::SetupInfo& setup);
  void addNodeModule(const std::shared_ptr<NodeWeightModule>& module);
  void addEdgeModule(const std::shared_ptr<EdgeWeightModule>& module);
  void InitUEInternal();

  // Labels to alpha, edge stabilisation against `previous` (may be empty), output colour and the
  // upscaled output alpha.
  void PostProcess(const std::shared_ptr<vmo::Frame>& current, const std::shared_ptr<vmo::Frame>& previous);
  void UpscaleAlphaGaussianBlur(vmo::HetMem& alpha, vmo::HetMem& out);
  void UpscaleAlphaJBF(const vmo::HetMem& guide, const vmo::HetMem& alpha, vmo::HetMem& out);
  // band: the one-pixel band either side of the outline; widened: the band grown by the 9x9
  // kernel; gray: the guide's gray value under the widened band's output blocks.
  void CreateMask(const cv::Mat& alpha, const cv::Mat& guide, cv::Mat& band, cv::Mat& widened, cv::Mat& gray);
  // Rows of `widened` in `rows`: gray = (1868 B + 9617 G + 4899 R + 8192) >> 14 over each set
  // cell's sx x sy output block.
  static void Parallel_FillGray(cv::Mat& gray, const cv::Mat& widened, const cv::Mat& guide, int sx, int sy,
                                const tbb::blocked_range<int>& rows);
  void ComputeFocalLength();

  // The graph path: buffers, module updates (previous frame) beside the region step (this frame),
  // graph cut, post-processing, region stage update.
  void RunGraphs(const std::shared_ptr<vmo::Frame>& frame);
  // Hands the frame's planes to the region stage, with the pending user check if any.
  virtual void ProcessRegion(const std::shared_ptr<vmo::Frame>& frame);
  // The graph-size colour plane to the graph-size HSV plane the modules read.
  virtual void PreProcessFrame(const std::shared_ptr<vmo::Frame>& frame);
  // Keys the frame against the backdrop colour sampled from its top-left block.
  void RunChromaKey(const std::shared_ptr<vmo::Frame>& frame);
  // True when `frame` is a vmo::Frame3D of this engine's sizes.
  bool FrameFits(const vmo::Frame& frame) const;
  bool UeMode() const { return ueMode_; }
  const std::shared_ptr<vmo::Frame>& PreviousFrame() const { return previousFrame_; }

  // Read access for the stages and tests.
  const ParamMap& Params() const { return params_; }
  bool ChromaKeyEnabled() const { return chromaKey_; }
  float ChromaKeyAngle() const { return chromaKeyAngle_; }
  float ChromaKeyNoise() const { return chromaKeyNoise_; }
  bool StabilizeEdges() const { return stabilizeEdges_; }
  bool TableMode() const { return tableMode_; }
  bool GtAlpha() const { return gtAlpha_; }
  bool Portrait() const { return portrait_; }
  cv::Size ProcessingSize() const { return procSize_; }
  cv::Size GraphSize() const { return graphSize_; }
  cv::Size DepthWorkingSize() const { return depthWorkSize_; }
  const vmo::SetupInfo* ProcessingSetup() const { return procSetup_.get(); }
  const std::vector<std::shared_ptr<Module>>& Modules() const { return modules_; }
  const GraphModules* GetGraphModules() const { return graphModules_.get(); }
  size_t UpdateNodeCount() const { return updateNodes_.size(); }
  const cv::Mat& LabelImage() const { return labels_; }
  cv::Mat& LabelImage() { return labels_; }
  const cv::Mat& BandImage() const { return band_; }
  const cv::Mat& WidenedBandImage() const { return widened_; }
  const cv::Mat& GrayGuideImage() const { return gray_; }

protected:
  virtual RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) = 0;
  virtual RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup);
  virtual void resizeBuffers(std::shared_ptr<vmo::Frame> frame);
  virtual void InitSetupInfo(const vmo::SetupInfo& setup);
  virtual void InitPostProcessInfo(const ParamMap& params);
  virtual void InitUpscaleJbf();
  // The family's module table.
  virtual void setup() = 0;

  // One message into the update graph (module updates on the previous frame, the current frame's
  // Gaussian colour), and the wait for all of them.
  void StartModuleUpdates();
  void WaitModuleUpdates();

  std::vector<std::shared_ptr<Module>> modules_;
  std::unique_ptr<GraphModules> graphModules_;
  std::unique_ptr<vmo::SetupInfo> procSetup_;
  cv::Size procSize_{320, 180};
  cv::Size graphSize_{320, 180};
  cv::Size depthWorkSize_{320, 240};
  // The family's depth step reduces the raw depth to depthWorkSize_ and never enlarges it: InitUE
  // refuses a smaller depth plane instead of every frame failing.
  bool depthCroppedToWorkSize_ = false;
  cv::Size depthSize_{0, 0};
  cv::Size colorSize_{0, 0};
  cv::Size outSize_{0, 0};
  float colorFx_ = 0.0f, colorFy_ = 0.0f;
  float depthFx_ = 0.0f, depthFy_ = 0.0f;
  bool portrait_ = false;
  cv::Mat labels_;
  bool singleUserMode_ = true;
  bool stabilizeEdges_ = true;
  bool userCheckPending_ = false;
  cv::Point userCheckPoint_{0, 0};
  std::mutex checkLock_;
  bool ueMode_ = false;
  bool tableMode_ = false;
  bool gtAlpha_ = false;
  std::vector<std::string> resetExclusions_;
  cv::Mat edgeStabilizerState_;
  std::unique_ptr<vmo::UpscaleJBF<15, 2>> upscaler_;
  cv::Mat smallKernel_;
  cv::Mat band_;
  cv::Mat eroded_;
  cv::Mat largeKernel_;
  cv::Mat widened_;
  cv::Mat gray_;
  std::unique_ptr<RegionProcess> regionProcess_;
  bool gpuPostProcess_ = true;
  bool chromaKey_ = false;
  float chromaKeyAngle_ = 30.0f;
  float chromaKeyNoise_ = 16.0f;
  cv::Mat chromaKeyImage_;
  bool gaussianUpscale_ = false;
  bool binaryThreshold_ = false;
  cv::Mat postProcessElement_;
  std::shared_ptr<vmo::Frame> previousFrame_;
  vmo::SetupInfo cameraSetup_;
  ParamMap params_;
  UE_Baton baton_;
  std::unique_ptr<RectGraphCut<float>> graphCut_;
  std::shared_ptr<vmo::Frame> currentFrame_;

private:
  using StartNode = tbb::flow::broadcast_node<tbb::flow::continue_msg>;
  using UpdateNode = tbb::flow::continue_node<tbb::flow::continue_msg>;

  void ClearUpdateNodes();
  // Output alpha 255 and the camera colour copied where the sizes agree.
  static void OpaqueFrame(vmo::Frame& frame);

  // Declared last: the nodes go first, then the graph, then its context.
  tbb::task_group_context graphContext_;
  tbb::flow::graph graph_{graphContext_};
  std::unique_ptr<StartNode> startNode_;
  std::vector<std::unique_ptr<UpdateNode>> updateNodes_;
};
