// DepthProcess: stage set-up, the depth half and the region half of a frame, the HDR trigger and
// the close-object test.
#include "depth/DepthProcess.h"

#include <climits>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "depth/DepthPreprocess.h"
#include "frames/VmoFrame.h"
#include "head/HairDetection.h"
#include "modules/PlaneCheck.h"
#include "ue/ParamReaders.h"
#include "vmolog.h"

namespace {

// Runs a frame in two halves that share member planes. RefineDepth fills the processed depth,
// labels, user tracks and cropped planes; RefineRegion turns those into region masks, then a
// region map and a weight per pixel. Frames with a mode above 1 skip the depth half and reuse what
// the last processed frame left, so the order of frames matters. Init must come before Run,
// because it creates the stages that both halves call without a null check. Two frame counters
// serve the HDR trigger and the close-object test.
vmo::logapi::Logger gDepthProcessLog("DepthProcess");

// The type is printed as OpenCV's numeric code, so a CV_16SC1 plane reads as type 3.
std::string Describe(const cv::Mat& m) {
  return std::to_string(m.cols) + "x" + std::to_string(m.rows) + " type " + std::to_string(m.type());
}

// An output of any non-empty size, of `type`.
void RequireOutput(const cv::Mat& m, int type, const char* what) {
  RequirePlaneAtLeast(m, cv::Size(1, 1), type, "DepthProcess", what);
}

// Continuity is part of the test because ComputeWeights walks each plane as one flat array.
bool IsPlane(const cv::Mat& m, int type, int rows, int cols) {
  return m.data && m.dims == 2 && m.type() == type && m.rows == rows && m.cols == cols && m.isContinuous();
}

// A plane that already fits keeps its contents and a new one is not cleared, so callers must not
// expect zeros.
void EnsurePlane(cv::Mat& m, int rows, int cols, int type) {
  if (m.data && m.dims == 2 && m.rows == rows && m.cols == cols && m.type() == type) return;
  m.create(rows, cols, type);
}

}  // namespace

DepthProcess::DepthProcess(const vmo::SetupInfo& setup) : RegionProcess(setup) { valid_ = true; }

// The stages go in the reverse of the order in which Init creates them, after the user tracks.
DepthProcess::~DepthProcess() {
  processedDepth_.release();
  inverseDepth_.release();
  labelMap_.release();
  fingerBuffer_.release();
  userTracks_.clear();
  headDepthMask_.reset();
  headRegionStage_.reset();
  regionPreparation_.reset();
  sceneHistory_.reset();
  tracker_.reset();
  refiner_.reset();
  preprocess_.reset();
}

// May run again on the same object: stages are replaced, tracks dropped and the HDR trigger set
// back to its starting state.
void DepthProcess::Init(const vmo::SetupInfo& setup, const ParamMap* overrides, ParamMap& params) {
  if (setup.colorWidth < 1 || setup.colorHeight < 1 || setup.depthWidth < setup.colorWidth ||
      setup.depthHeight < setup.colorHeight)
    throw std::invalid_argument("DepthProcess: depth size " + std::to_string(setup.depthWidth) + "x" +
                                std::to_string(setup.depthHeight) + " is below the processing size " +
                                std::to_string(setup.colorWidth) + "x" + std::to_string(setup.colorHeight));
  // The base goes first because it receives the overrides and the writable params, from which all
  // the stages below are then built.
  RegionProcess::Init(setup, overrides, params);
  preprocess_ = CreatePreprocess(setup, params);
  refiner_ = CreateDepthRefiner(setup, params);
  tracker_ = CreateUserTracker(setup, params);
  sceneHistory_ = CreateSceneHistory(setup, params);
  regionPreparation_ = CreateRegionPreparation(setup, params);
  headRegionStage_ = CreateHeadRegionStage(setup, params);
  headDepthMask_ = CreateHeadDepthMask(setup, params);
  EnsurePlane(processedDepth_, depthHeight_, depthWidth_, CV_16SC1);
  EnsurePlane(inverseDepth_, depthHeight_, depthWidth_, CV_32FC1);
  EnsurePlane(labelMap_, depthHeight_, depthWidth_, CV_32SC1);
  alignDepth_ = RequireBoolParam(params, "align_depth");
  closeDepthRatio_ = RequireIntParam(params, "reset_noise_ratio");
  closeDepthLimit_ = RequireShortParam(params, "reset_close_depth");
  closeDepthFrames_ = RequireIntParam(params, "reset_frame");
  inverseDepthFlag_ = RequireBoolParam(params, "cc_use_inverse_z");
  hdrFlag_ = RequireBoolParam(params, "enable_hdr_process");
  noFingerThreshold_ = RequireIntParam(params, "no_finger_hdr_frame_threshold");
  tableMode_ = RequireBoolParam(params, "table_mode");
  preprocess_->ReadParams(params);
  userTracks_.clear();
  hdrTrigger_ = true;
  // Starting at the threshold agrees with the raised trigger above: it stays on until a frame with
  // fingers resets the count to 0.
  framesWithoutFingers_ = noFingerThreshold_;
  PrepareGraph();
}

std::unique_ptr<DepthPreprocess> DepthProcess::CreatePreprocess(const vmo::SetupInfo& setup, const ParamMap& params) {
  return std::make_unique<DepthPreprocess>(setup, params);
}

// The result is that of the region half. Without align_depth the depth half still runs and writes
// its outputs, and the call returns -1.
int DepthProcess::Run(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
                      const cv::Mat& colourA, const cv::Mat& colourB, const cv::Mat& refColour,
                      const cv::Mat& refMask, bool singleUser, cv::Point* selection,
                      std::vector<vmo::userInfo>& users, cv::Mat& preOut, cv::Mat& alignedDepth,
                      cv::Mat& alignedInfrared, cv::Mat& weightsOut, cv::Mat& regionMapOut,
                      const vmo::FrameMode& mode, const vmo::FrameMode& refMode, cv::Mat& fingerMapOut,
                      cv::Mat& firstUserDepth, bool flagA, bool flagB) {
  // The region half's planes are checked before the depth half writes anything.
  if (alignDepth_) CheckRegionPlanes(colour, refColour, refMask, weightsOut, regionMapOut, mode, refMode, fingerMapOut);
  RefineDepth(depth, infrared, uvMap, colour, colourA, colourB, singleUser, selection, users, preOut, alignedDepth,
              alignedInfrared, firstUserDepth, mode, flagA, flagB);
  return RefineRegion(colour, refColour, refMask, users, weightsOut, regionMapOut, mode, refMode, fingerMapOut, flagA);
}

void DepthProcess::CheckDepthPlanes(const cv::Mat& depth, const cv::Mat& alignedDepth,
                                    const cv::Mat& alignedInfrared) const {
  RequirePlaneAtLeast(depth, cv::Size(1, 1), CV_16SC1, "DepthProcess", "depth");
  // The processed depth and the label map take the aligned depth's size, which the later stages
  // index as the depth size.
  const cv::Size depthSize(depthWidth_, depthHeight_);
  RequirePlane(alignedDepth, depthSize, CV_16SC1, "DepthProcess", "aligned depth");
  // Infrared is optional at this level: an empty plane passes, any other must have the depth size.
  if (!alignedInfrared.empty()) RequirePlane(alignedInfrared, depthSize, CV_16SC1, "DepthProcess", "aligned infrared");
}

void DepthProcess::CheckRegionPlanes(const cv::Mat& colour, const cv::Mat& refColour, const cv::Mat& refMask,
                                     const cv::Mat& weightsOut, const cv::Mat& regionMapOut,
                                     const vmo::FrameMode& mode, const vmo::FrameMode& refMode,
                                     const cv::Mat& fingerMapOut) const {
  const cv::Size processingSize(processingWidth_, processingHeight_);
  RequirePlaneAtLeast(colour, processingSize, CV_8UC3, "DepthProcess", "colour");
  // The reference colour is read only where a mode 3 frame follows a reference of mode 0, so it
  // may be empty otherwise.
  if (mode.mode == 3 && refMode.mode == 0)
    RequirePlaneAtLeast(refColour, processingSize, CV_8UC3, "DepthProcess", "reference colour");
  // Ordinary frames, with mode 0, never read the reference mask, so it is demanded only for the
  // others.
  if (mode.mode != 0) RequirePlaneAtLeast(refMask, processingSize, CV_8UC1, "DepthProcess", "reference mask");
  RequireOutput(weightsOut, CV_32FC1, "region weights output");
  RequireOutput(regionMapOut, CV_8UC1, "region map output");
  RequireOutput(fingerMapOut, CV_32FC1, "finger map output");
}

int DepthProcess::RefineDepth(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap,
                              const cv::Mat& /*notRead*/, const cv::Mat& colourA, const cv::Mat& colourB,
                              bool singleUser, cv::Point* selection, std::vector<vmo::userInfo>& users,
                              cv::Mat& preOut, cv::Mat& alignedDepth, cv::Mat& alignedInfrared,
                              cv::Mat& firstUserDepth, const vmo::FrameMode& mode, bool flagA, bool flagB) {
  // Leaves the labels, tracks, cropped planes and user list of the earlier frame in place for
  // RefineRegion.
  if (mode.mode > 1) return 0;
  CheckDepthPlanes(depth, alignedDepth, alignedInfrared);
  // Everything below depends on this call, which writes processedDepth_ and labelMap_.
  preprocess_->Process(depth, infrared, uvMap, colourA, colourB, preOut, alignedDepth, alignedInfrared,
                       processedDepth_, labelMap_, flagA, flagB);
  if (inverseDepthFlag_) {
    inverseDepth_.create(processedDepth_.size(), CV_32FC1);
    for (int y = 0; y < processedDepth_.rows; ++y) {
      const int16_t* d = processedDepth_.ptr<int16_t>(y);
      float* inv = inverseDepth_.ptr<float>(y);
      // Zero depth maps to 0 instead of infinity; 2000 gives 0.0005.
      for (int x = 0; x < processedDepth_.cols; ++x) inv[x] = d[x] == 0 ? 0.0f : 1.0f / static_cast<float>(d[x]);
    }
  }
  refiner_->Refine(processedDepth_, labelMap_, userTracks_, *sceneHistory_, floorRegion_, tableMode_);
  // Takes the labels after refinement, while the refiner above still saw the tracks of the
  // previous processed frame.
  tracker_->Track(processedDepth_, inverseDepth_, labelMap_, mode.mode, userTracks_, singleUser, selection, nullptr,
                  colourA, warpedUser_);
  // The warped user is good for one Track call; clearing the pointer keeps a later frame from
  // using it again.
  warpedUser_ = nullptr;
  // Runs after tracking so that the history receives this frame's labels and tracks; the refiner
  // reads it on the next processed frame.
  sceneHistory_->Update(processedDepth_, labelMap_, userTracks_);
  if (alignDepth_) {
    headDepthMask_->Update(labelMap_, alignedDepth, processedDepth_, alignedInfrared, userTracks_, croppedLabelMap_,
                           croppedAlignedDepth_, croppedProcessedDepth_, croppedAlignedInfrared_, users);
  } else if (!userTracks_.empty()) {
    // A pool frame brings the list of its previous use.
    users.clear();
    // Without alignment there are no head crops to describe users, so one default entry stands for
    // the tracked users.
    users.emplace_back();
  }
  // With no tracks the caller's plane is left untouched, and WriteFirstUserDepth can rely on
  // front() being there.
  if (!userTracks_.empty()) WriteFirstUserDepth(firstUserDepth);
  return 0;
}

// Keeps the depth of pixels labelled with the first track's id and zeroes the rest. The stages
// receive both planes as writable references, so their sizes are checked again before the loops
// index them.
void DepthProcess::WriteFirstUserDepth(cv::Mat& firstUserDepth) const {
  if (labelMap_.rows < depthHeight_ || labelMap_.cols < depthWidth_ || processedDepth_.rows < depthHeight_ ||
      processedDepth_.cols < depthWidth_)
    throw std::logic_error("DepthProcess: the depth stages left the label map at " + Describe(labelMap_) +
                           " and the processed depth at " + Describe(processedDepth_));
  firstUserDepth.create(depthHeight_, depthWidth_, CV_16SC1);
  // create() keeps a plane that already fits, so without this the previous user's pixels would
  // show through.
  firstUserDepth.setTo(0);
  const int32_t id = userTracks_.front().id;
  for (int y = 0; y < depthHeight_; ++y) {
    const int32_t* label = labelMap_.ptr<int32_t>(y);
    const int16_t* d = processedDepth_.ptr<int16_t>(y);
    int16_t* out = firstUserDepth.ptr<int16_t>(y);
    for (int x = 0; x < depthWidth_; ++x)
      if (label[x] == id) out[x] = d[x];
  }
}

// Mode 0 derives the masks from the cropped depth planes, other modes from colour and a reference
// mask. Both paths then share the graph and the weights. The result goes straight into the
// caller's planes when all three fit, otherwise through own buffers and a resize.
int DepthProcess::RefineRegion(const cv::Mat& colour, const cv::Mat& refColour, const cv::Mat& refMask,
                               std::vector<vmo::userInfo>& users, cv::Mat& weightsOut, cv::Mat& regionMapOut,
                               const vmo::FrameMode& mode, const vmo::FrameMode& refMode, cv::Mat& fingerMapOut,
                               bool flagA) {
  if (!alignDepth_) return -1;
  CheckRegionPlanes(colour, refColour, refMask, weightsOut, regionMapOut, mode, refMode, fingerMapOut);
  // In place only when every output can take the linear passes at the processing size.
  const bool useCaller = IsPlane(weightsOut, CV_32FC1, processingHeight_, processingWidth_) &&
                         IsPlane(regionMapOut, CV_8UC1, processingHeight_, processingWidth_) &&
                         IsPlane(fingerMapOut, CV_32FC1, processingHeight_, processingWidth_);
  // Must precede the stages, since it decides which memory fingerBuffer_ and the weight and region
  // buffers point to.
  CreatePreColorSizeBuffers(useCaller, weightsOut, regionMapOut, fingerMapOut);
  // Stored before ProcessHdrFrame runs below, so the head stage already holds the reference on
  // this same frame.
  if (mode.mode == 3 && refMode.mode == 0) headRegionStage_->StoreReference(refColour, labelMap_);
  const cv::Mat* addition = nullptr;
  if (mode.mode != 0) {
    // This path does not look for fingers, and the buffer may still hold those of an earlier
    // frame.
    fingerBuffer_.setTo(0);
    // The reference mask is the previous frame's alpha at the graph size, which a family may keep
    // above its processing size (Mantis: 320x180 against 160x90); the head stage works at the latter.
    const cv::Size processingSize(processingWidth_, processingHeight_);
    const cv::Mat* hdrMask = &refMask;
    if (refMask.size() != processingSize) {
      cv::resize(refMask, processingRefMask_, processingSize, 0, 0, cv::INTER_NEAREST);
      hdrMask = &processingRefMask_;
    }
    headRegionStage_->ProcessHdrFrame(colour, *hdrMask, mode, users, foregroundMask_, definiteBackgroundMask_,
                                      possibleForegroundMask_, backgroundMask_, croppedLabelMap_);
  } else {
    regionPreparation_->Prepare(croppedAlignedDepth_, croppedProcessedDepth_, croppedLabelMap_,
                                croppedAlignedInfrared_, colour, users, foregroundMask_, definiteBackgroundMask_,
                                possibleForegroundMask_, backgroundMask_, fingerBuffer_, flagA);
    // Needs the finger buffer that Prepare was just given. HDR frames do not get here, so their
    // zeroed buffer never counts as a frame without fingers.
    SetHDRSignal();
    for (UserTrack& track : userTracks_) {
      if (!track.active) continue;
      const bool hair = track.hair_detection && track.hair_detection->hair_detected;
      // An active track without detected hair still gets its update, with an empty mask.
      track.UpdateHeadTracker(hair ? track.hair_detection->hair_result_buffer : cv::Mat());
    }
    addition = regionPreparation_->NodeWeightAddition();
  }
  // The stages may reallocate the masks, and ComputeWeights reads them by flat index, so a wrong
  // size or a gap between rows has to stop the frame here.
  for (const cv::Mat* mask : {&foregroundMask_, &definiteBackgroundMask_, &possibleForegroundMask_, &backgroundMask_})
    if (!IsPlane(*mask, CV_8UC1, processingHeight_, processingWidth_))
      throw std::logic_error("DepthProcess: a region stage left a mask at " + Describe(*mask));
  if (addition && !IsPlane(*addition, CV_32FC1, processingHeight_, processingWidth_))
    throw std::logic_error("DepthProcess: the weight addition is " + Describe(*addition));
  // Comes before ComputeWeights, which inverts the possible-foreground mask in place.
  RunPreparationGraph();
  ComputeWeights(addition);
  if (!useCaller) {
    ResizePreColorSizeBuffers(weightsOut, regionMapOut, fingerMapOut);
    // Own buffers are also used when only one output fails the test, for example by not being
    // continuous. If the weights have the processing size, the users need no scaling.
    if (weightsOut.cols == weightsBuffer_.cols && weightsOut.rows == weightsBuffer_.rows) return 0;
    // Users follow the width; an output of another aspect leaves their rows off by the difference.
    const float scale = static_cast<float>(weightsOut.cols) / static_cast<float>(weightsBuffer_.cols);
    // Comparing cross products avoids rounding: 320x180 against 160x90 gives 180 * 160 = 320 * 90
    // = 28800, the same aspect. The flag limits the warning to once per object.
    if (!aspectLogged_ && int64_t(weightsOut.rows) * weightsBuffer_.cols != int64_t(weightsOut.cols) * weightsBuffer_.rows) {
      aspectLogged_ = true;
      VMOLOG(gDepthProcessLog, vmo::logapi::warning,
             "Output " << weightsOut.cols << "x" << weightsOut.rows << " differs in aspect from the processing size "
                       << weightsBuffer_.cols << "x" << weightsBuffer_.rows << "; users are scaled by the width");
    }
    // Brings the users into output coordinates; a 320-wide output from a 160-wide buffer scales
    // them by 2.
    for (vmo::userInfo& user : users) user.resize(scale);
  }
  return 0;
}

// Builds the region code and the weight in one pass. Positive weights lean to foreground and
// negative ones to background, with 1000 either way for settled pixels. For an open pixel,
// distances 12 and 5 with an addition of 0.5 give 7.5.
void DepthProcess::ComputeWeights(const cv::Mat* addition) {
  const int n = processingPixels_;
  uint8_t* possible = possibleForegroundMask_.ptr<uint8_t>();
  const uint8_t* foreground = foregroundMask_.ptr<uint8_t>();
  const uint8_t* definiteBackground = definiteBackgroundMask_.ptr<uint8_t>();
  const float* fgDistance = foregroundDistance_.ptr<float>();
  const float* bgDistance = backgroundDistance_.ptr<float>();
  const float* add = addition ? addition->ptr<float>() : nullptr;
  uint8_t* region = regionMapBuffer_.ptr<uint8_t>();
  float* weights = weightsBuffer_.ptr<float>();
  for (int i = 0; i < n; ++i) {
    // The possible-foreground mask is left inverted, as the next frame's preparation expects.
    possible[i] = possible[i] ? 0 : 255;
    // Uses the mask value just inverted, so code 3 needs foreground where the possible-foreground
    // mask was 0. A pixel that is also definite background gets 3 + 1 = 4 and is weighed by
    // distance, like code 0.
    const uint8_t code = static_cast<uint8_t>(((foreground[i] & possible[i]) ? 3 : 0) + (definiteBackground[i] ? 1 : 0));
    region[i] = code;
    float w;
    if (code == 3) {
      w = 1000.0f;
    } else if (code == 1) {
      w = -1000.0f;
    } else {
      w = (0.0f + fgDistance[i]) - bgDistance[i];
      if (add) w += add[i];
    }
    weights[i] = w;
  }
}

void DepthProcess::CreatePreColorSizeBuffers(bool useCaller, const cv::Mat& weights, const cv::Mat& regionMap,
                                             const cv::Mat& fingerMap) {
  // Read before the base call, which may change the flag.
  const bool wasShared = buffersShareCaller_;
  RegionProcess::CreatePreColorSizeBuffers(useCaller, weights, regionMap);
  if (useCaller) {
    ShareBuffer(fingerBuffer_, fingerMap);
    return;
  }
  // A buffer that shared the caller's plane would pass the size test in EnsurePlane, and this
  // frame would then write into that earlier plane. Releasing it first forces memory of our own.
  if (wasShared) fingerBuffer_.release();
  EnsurePlane(fingerBuffer_, processingHeight_, processingWidth_, CV_32FC1);
}

void DepthProcess::ResizePreColorSizeBuffers(const cv::Mat& weights, const cv::Mat& regionMap,
                                             const cv::Mat& fingerMap) {
  RegionProcess::ResizePreColorSizeBuffers(weights, regionMap);
  // The copied header shares the caller's pixels. As size and type already match, resize writes
  // into them and does not reallocate.
  cv::Mat fingerOut = fingerMap;
  cv::resize(fingerBuffer_, fingerOut, fingerOut.size(), 0, 0, cv::INTER_NEAREST);
}

// Counts ordinary frames since fingers were last seen. With a threshold of 3, a frame with fingers
// turns the trigger off and the third frame in a row without them turns it on again.
void DepthProcess::SetHDRSignal() {
  const bool finger = !fingerBuffer_.empty() && cv::countNonZero(fingerBuffer_) > 0;
  if (finger) {
    framesWithoutFingers_ = 0;
  } else if (framesWithoutFingers_ < INT32_MAX) {
    ++framesWithoutFingers_;
  }
  hdrTrigger_ = framesWithoutFingers_ >= noFingerThreshold_;
}

// Only kind 1 depends on the HDR state; other kinds are answered with 1.
int DepthProcess::GetTriggerSignal(const vmo::UESignal& signal) {
  if (signal.kind == 1) return hdrTrigger_ ? 1 : 0;
  return 1;
}

// Passes the frame's alpha to the hair detection of each track that has one, so that it can mark
// changes.
void DepthProcess::Update(const vmo::Frame& frame) {
  const cv::Mat& mask = frame.alphaWork.Mat();
  for (UserTrack& track : userTracks_)
    if (track.hair_detection) track.hair_detection->MarkHairChange(mask);
}

// Tells whether something has been too close for long enough. The counter rises on a close frame
// and falls on any other, so a single odd frame does not reset it. With closeDepthFrames_ at 10
// and a count of 0, the eleventh close frame in a row returns true. An empty plane counts as not
// close.
bool DepthProcess::checkDepth(const cv::Mat& depth) {
  int64_t close = 0;
  int64_t n = 0;
  if (!depth.empty()) {
    if (depth.type() != CV_16SC1 || depth.dims != 2)
      throw std::invalid_argument("DepthProcess: checkDepth needs a CV_16SC1 plane, not " + Describe(depth));
    n = int64_t(depth.rows) * depth.cols;
    for (int y = 0; y < depth.rows; ++y) {
      const int16_t* d = depth.ptr<int16_t>(y);
      // Zero and negative values are not counted as near readings.
      for (int x = 0; x < depth.cols; ++x) close += (d[x] > 0 && d[x] < closeDepthLimit_) ? 1 : 0;
    }
  }
  // The ratio is a percentage, compared without division: at 30, a 640x480 plane needs more than
  // 92160 close pixels. The 64-bit counts keep the products from overflowing.
  if (close * 100 > n * closeDepthRatio_) {
    if (closeDepthCounter_ < INT32_MAX) ++closeDepthCounter_;
  } else if (closeDepthCounter_ > 0) {
    --closeDepthCounter_;
  }
  return closeDepthCounter_ > closeDepthFrames_;
}

// Before Init there is no preprocess stage, and the call leaves out unchanged.
void DepthProcess::warpDepth(const cv::Mat& depth, const cv::Mat& uvMap, cv::Mat& out) {
  if (preprocess_) preprocess_->WarpDepth(depth, uvMap, out);
}

// Before Init this has no effect, and the setting is not remembered for the tracker created later.
void DepthProcess::SetUseWarpedUser(bool use) {
  if (tracker_) tracker_->SetUseWarpedUser(use);
}

namespace {

// Refusing null keeps the rule that every stage exists after Init. The throw comes before the
// assignment, so the current stage survives a refused call.
template <typename Stage>
void Replace(std::unique_ptr<Stage>& slot, std::unique_ptr<Stage> stage) {
  if (!stage) throw std::invalid_argument("DepthProcess: a stage cannot be replaced by none");
  slot = std::move(stage);
}

}  // namespace

// Call it after Init, which would otherwise overwrite the tracker with its own. The user tracks
// live in this class and carry over to the new tracker.
void DepthProcess::SetUserTracker(std::unique_ptr<UserTrackerStage> tracker) { Replace(tracker_, std::move(tracker)); }

void DepthProcess::SetRegionPreparation(std::unique_ptr<RegionPreparationStage> preparation) {
  Replace(regionPreparation_, std::move(preparation));
}

// A reference given to the old stage by StoreReference is not handed on, so it is best to swap
// before the frame that stores one.
void DepthProcess::SetHeadRegionStage(std::unique_ptr<HdrRegionStage> stage) {
  Replace(headRegionStage_, std::move(stage));
}
