// UE_Color: configuration checks, buffer registration, the per-frame chain and the reset.
#include "legacy/UE_Color.h"

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "data/Buffer2D.h"
#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "legacy/Frame.h"
#include "ue/UE_Config.h"
#include "vmolog.h"

namespace {

// Turns the region map and the colour picture of one frame into its final alpha plane and output
// colour. Init checks the settings and lets Build register the buffers and create the components;
// Run checks the frame's planes and hands over to RunFrame. Within a frame the pixel classes
// travel in the member labels, while larger results pass through named buffers of the current data
// set, which later steps wait for until they are marked ready. A frame also waits on the previous
// set, so Reset has to prime a set before the first Run.
vmo::logapi::Logger gUeColorLog("UE_Color");

constexpr int kMaxShift = ProcessingSizeMapper::kMaxShift;

// Names Build registers, in this order and at the processing size, when grabcut_debug_planes is
// on.
const char* const kDebugPlanes[] = {
    "UE_Color::GrabCut::Foreground Region Distance T Weights",
    "UE_Color::GrabCut::Background Region Distance T Weights",
    "UE_Color::GrabCut::Foreground History T Weights",
    "UE_Color::GrabCut::Background History T Weights",
    "UE_Color::GrabCut::Foreground Global Model T Weights",
    "UE_Color::GrabCut::Background Global Model T Weights",
    "UE_Color::GrabCut::Global Model Confidence",
    "UE_Color::GrabCut::Foreground Regional Model T Weights",
    "UE_Color::GrabCut::Background Regional Model T Weights",
    "UE_Color::GrabCut::Regional Model Confidence",
    "UE_Color::GrabCut::Foreground Geodesic T Weights",
    "UE_Color::GrabCut::Background Geodesic T Weights",
    "UE_Color::GrabCut::Geodesic Confidence",
    "UE_Color::GrabCut::Foreground T Weights",
    "UE_Color::GrabCut::Background T Weights",
    "UE_Color::GrabCut::Vertical Color N Weights",
    "UE_Color::GrabCut::Horizontal Color N Weights",
    "UE_Color::GrabCut::Vertical N Weights",
    "UE_Color::GrabCut::Horizontal N Weights",
};

// Empty when the stage can run the configuration; otherwise why not.
std::string Unsupported(const UE_Config& c) {
  // RunFrame calls medianFilter without testing the pointer, so this check also keeps it from
  // being null there.
  if (!c.alpha_median_enable) return "the alpha median filter is off, so nothing marks \"alpha_median_out\" ready";
  // The border check is handed preCut and postCut, which stay null in RunFrame unless the cut ran.
  if (c.edge_color_check_enable && !c.grabcut_enable)
    return "the border colour check waits for the cut's label maps, and the cut is off";
  // Build dereferences colorHistory when it creates the region preparation's modules.
  if (c.prepare_regions_enable && !c.color_history_enable)
    return "the region preparation needs the colour history";
  if (c.downscale_enable && !c.prepare_regions_enable)
    return "the downscaled median filter reads the region preparation's map, and the preparation is off";
  // Two separate reductions meet here: downscale_enable with downscale_shift sets the processing
  // size, downscale with downscaleShift sets the alpha plane. With shifts 2 and 1 on a 1920 wide
  // picture the alpha plane is 960 wide, and a further shift of 1 lies between it and the
  // processing size.
  if (c.downscale) {
    if (!c.downscale_enable) return "a reduced alpha plane needs a reduced processing size";
    if (c.mean_color_enable) return "matting has no layout for the reduced alpha plane";
    if (c.edge_color_check_enable) return "the border colour check works on a full-size alpha plane";
    if (c.lighting_check_enable) return "the lighting check works on a full-size alpha plane";
    // RunFrame subtracts the alpha shift from the processing shift, so a larger alpha shift would
    // give the median filter a negative one. The upper limit comes from the next check, which
    // bounds downscale_shift itself.
    if (c.downscaleShift < 0 || c.downscaleShift > c.downscale_shift)
      return "the alpha plane's shift " + std::to_string(c.downscaleShift) + " does not fit the processing shift";
  }
  if (c.downscale_enable && (c.downscale_shift < 0 || c.downscale_shift > kMaxShift))
    return "downscale_shift " + std::to_string(c.downscale_shift) + " outside 0.." + std::to_string(kMaxShift);
  return {};
}

// Fetches a named buffer and insists on its exact byte count, because the callers copy that many
// bytes with no further check. With wait set it goes through Data, which blocks until the buffer
// is ready; without it the caller is about to fill the buffer and must mark it ready afterwards. A
// wrong size throws, and Run turns that into -1.
uint8_t* Bytes(UE_Data* set, const char* name, int64_t size, bool wait) {
  UE_Buffer* b = set->GetBuffer(name);
  if (b->Size() != size)
    throw std::invalid_argument(std::string("UE_Color: \"") + name + "\" holds " + std::to_string(b->Size()) +
                                " bytes, not " + std::to_string(size));
  return static_cast<uint8_t*>(wait ? b->Data() : b->DataNoWait());
}

void Ready(UE_Data* set, const char* name) { set->GetBuffer(name)->SetReady(); }

}  // namespace

UE_Color::UE_Color() = default;

UE_Color::UE_Color(int width, int height, const UE_Config* cfg, StepDisplay* stepDisplay, DataFactory* factory) {
  if (Init(width, height, cfg, stepDisplay, factory) != 0)
    throw std::invalid_argument("UE_Color: the configuration or size is refused (see the log)");
}

// Release leaves weightSource in place, so it is dropped here, after the other components.
UE_Color::~UE_Color() {
  Release();
  weightSource.reset();
}

// May be called on an empty or half-built stage, since the components with a Release of their own
// are tested for null first. Buffers already registered with the factory are not withdrawn.
void UE_Color::Release() {
  lightingCheck.reset();
  edgeColorCheck.reset();
  labelStabilizer.reset();
  meanColorStage.reset();
  medianFilter.reset();
  wholeFrameCut.reset();
  if (grabCutSolver) grabCutSolver->Release();
  grabCutSolver.reset();
  if (intensityHistogram) intensityHistogram->Release();
  intensityHistogram.reset();
  if (colorModels) colorModels->Release();
  colorModels.reset();
  edgeHistory.reset();
  // The preparation was handed colorHistory in Build, so it goes before the history does.
  prepareRegions.reset();
  if (colorHistory) colorHistory->Release();
  colorHistory.reset();
  sizeMapper.reset();
  labels.clear();
  // A null config marks the stage as not built: Run and Reset answer -1 on it.
  config = nullptr;
}

// Releases first, so a refused call leaves an empty stage and not the former one. The
// configuration is kept as a pointer, not copied, and must outlive the stage.
int UE_Color::Init(int width, int height, const UE_Config* cfg, StepDisplay* stepDisplay, DataFactory* factory) {
  Release();
  display = stepDisplay;
  std::string problem;
  // The product is taken in 64 bits so the test itself cannot overflow. The limit of 2^28 pixels
  // keeps later 32-bit areas in range, even at three bytes a pixel: 805306368 is below 2147483647.
  if (!cfg || !factory) problem = "no configuration or no data factory";
  else if (width < 1 || height < 1 || int64_t(width) * height > (int64_t(1) << 28))
    problem = "bad size " + std::to_string(width) + "x" + std::to_string(height);
  else problem = Unsupported(*cfg);
  if (problem.empty()) {
    try {
      return Build(width, height, cfg, factory);
    } catch (const std::exception& e) {
      problem = e.what();
      // Build may have created some components before it threw; they are dropped so that the stage
      // is empty again.
      Release();
    }
  }
  VMOLOG(gUeColorLog, 4, "UE_Color::Init refused: " << problem);
  return -1;
}

// Expects settings that passed Unsupported. The order matters: colorHistory has to exist before
// the region preparation takes it, and config is set last, so an exception on the way leaves the
// stage marked as not built.
int UE_Color::Build(int width, int height, const UE_Config* cfg, DataFactory* factory) {
  // Sizes first, so a refused size registers nothing.
  ProcessingSizeMapper mapper;
  mapper.Init(width, height, *cfg);
  fullWidth = width;
  fullHeight = height;
  fullArea = width * height;
  processingWidth = mapper.ProcessingWidth();
  processingHeight = mapper.ProcessingHeight();
  processingArea = processingWidth * processingHeight;
  // The shift rounds down: a height of 1081 with shift 1 gives 540 rows. A small picture can
  // vanish, as 3 >> 2 is 0, hence the test that follows.
  alphaWidth = cfg->downscale ? width >> cfg->downscaleShift : width;
  alphaHeight = cfg->downscale ? height >> cfg->downscaleShift : height;
  if (alphaWidth < 1 || alphaHeight < 1) throw std::invalid_argument("the alpha plane has no pixels");
  const int64_t w = processingWidth, h = processingHeight;

  // RunFrame asks for these buffers by name and checks their sizes: three bytes a pixel for the
  // two colour buffers, one byte a pixel for the region and alpha maps.
  factory->AddBuffer("UE_computed_color", {width, height, 7});
  factory->AddBuffer("UEColor_rgb_in", {w, h, 7});
  labels.assign(size_t(processingArea), 0);
  factory->AddBuffer("roi_pre_cut", {w, h, 4});
  factory->AddBuffer("roi_post_cut", {w, h, 4});
  factory->AddBuffer("color_roi_in", {w, h, 4});
  factory->AddBuffer("alpha_median_in", {alphaWidth, alphaHeight, 6});
  factory->AddBuffer("alpha_median_out", {alphaWidth, alphaHeight, 6});
  factory->AddBuffer("alpha_edge_out", {alphaWidth, alphaHeight, 6});
  factory->AddBuffer("UEColor_user_information", {1, 1, 1024});
  // A null sizeMapper means that the processing size equals the full size; RunFrame then copies
  // the colour straight and passes the null on to alphaWriter.
  if (cfg->crop_enable || cfg->downscale_enable || cfg->downscale) sizeMapper = std::make_unique<ProcessingSizeMapper>(mapper);
  std::string sourceName = "color_roi_in";
  if (cfg->color_history_enable) {
    colorHistory = std::make_unique<ColorHistoryModel>();
    colorHistory->Init(processingWidth, processingHeight, cfg, factory);
  }
  if (cfg->prepare_regions_enable) {
    prepareRegions = std::make_unique<PrepareRegions>(processingWidth, processingHeight, cfg);
    // The name left in sourceName after this call becomes labelSourceName, the map RunFrame loads
    // into labels.
    prepareRegions->CreateModules(factory, sourceName, *colorHistory);
  }
  if (cfg->edge_history_enable) edgeHistory = std::make_unique<EdgeHistory>(processingWidth, processingHeight, cfg);
  if (cfg->color_models_enable) {
    colorModels = std::make_unique<GrabCutColorModels>();
    colorModels->Init(processingWidth, processingHeight, cfg);
  }
  if (cfg->intensity_histogram_enable) {
    intensityHistogram = std::make_unique<IntensityHistogram>();
    intensityHistogram->Init(processingWidth, processingHeight, cfg);
  }
  weightSource = std::make_unique<GraphWeightSource>(processingWidth, processingHeight, cfg);
  if (cfg->grabcut_enable) {
    grabCutSolver = std::make_unique<GrabCutSolver>();
    grabCutSolver->Init(processingWidth, processingHeight, cfg);
  }
  if (cfg->whole_frame_grabcut_enable)
    wholeFrameCut = std::make_unique<WholeFrameGrabCut>(processingWidth, processingHeight, cfg);
  if (cfg->mean_color_enable) meanColorStage = std::make_unique<MeanColorStage>(processingWidth, processingHeight, cfg);
  if (cfg->label_stabilizer_enable)
    labelStabilizer = std::make_unique<LabelStabilizer>(processingWidth, processingHeight, cfg);
  if (cfg->alpha_median_enable) {
    medianFilter = MakeModule<MedianFilterModule>(factory, "alpha_median_in", "alpha_median_out");
    medianFilter->radius = cfg->alpha_median_radius;
  }
  if (cfg->edge_color_check_enable)
    edgeColorCheck = std::make_unique<EdgeColorCheck>(processingWidth, processingHeight, width, height, cfg);
  if (cfg->grabcut_debug_planes) {
    for (const char* name : kDebugPlanes) factory->AddBuffer(name, {w, h, 2});
    factory->AddBuffer("UE_Color::GrabCut::Result", {w, h, 4});
  }
  // Created whatever the settings say, because RunFrame reads its feedback record without testing
  // the pointer; the record's enabled flag decides whether the check runs.
  lightingCheck = std::make_unique<LightingCheck>(width, height, cfg);
  labelSourceName = sourceName;
  alphaWriter.Init(width, height, cfg);
  backgroundChangeRun = 0;
  resetRequested = false;
  frameCount = 0;
  config = cfg;
  return 0;
}

// RunFrame divides by this value and takes a remainder with it, so a setting of 0 or less counts
// as 1.
int UE_Color::Interval() const { return std::max(1, config->edge_history_interval); }

// Compares the planes with the sizes fixed in Build, because RunFrame works on raw pointers and
// would otherwise run past the end of a smaller plane. Depth is demanded just for the lighting
// check. Exceptions from RunFrame are logged and become -1.
int UE_Color::Run(Frame& frame, UE_Data* current, UE_Data* previous) {
  if (!config || !current || !previous) return -1;
  const RawFrame* raw = frame.raw.get();
  const ComputedFrame* computed = frame.computed.get();
  if (!raw || !raw->color || !computed || !computed->alpha || !computed->color || frame.width != fullWidth ||
      frame.height != fullHeight || computed->width != alphaWidth || computed->height != alphaHeight ||
      (config->lighting_check_enable && (!raw->depth || frame.depthWidth < 1 || frame.depthHeight < 1))) {
    VMOLOG(gUeColorLog, 4, "UE_Color::Run: the frame's planes are not " << fullWidth << "x" << fullHeight
                                                               << " with an alpha plane of " << alphaWidth << "x"
                                                               << alphaHeight);
    return -1;
  }
  try {
    RunFrame(frame, current, previous);
    return 0;
  } catch (const BufferNotReady&) {
    VMOLOG(gUeColorLog, 4, "UE_Color::Run: a buffer it waits for never became ready");
  } catch (const std::exception& e) {
    VMOLOG(gUeColorLog, 4, "UE_Color::Run: " << e.what());
  }
  return -1;
}

// Loads the region map into labels, lets the cuts and the stabilizer refine it, writes it as
// alpha, then sends the alpha through the median filter and the optional border check back into
// the frame. Failures leave as exceptions.
void UE_Color::RunFrame(Frame& frame, UE_Data* current, UE_Data* previous) {
  const UE_Config& cfg = *config;
  RawFrame& raw = *frame.raw;
  ComputedFrame& computed = *frame.computed;
  const size_t alphaArea = size_t(alphaWidth) * size_t(alphaHeight);
  const std::span<const uint8_t> fullColour(raw.color, size_t(fullArea) * 3);
  std::span<uint8_t> alpha(computed.alpha, alphaArea);
  static const std::vector<userInfo> kNoUsers;
  const std::vector<userInfo>& users = computed.users ? *computed.users : kNoUsers;
  // With an interval of 5 this holds for frames 0, 5 and 10; the first frame after a Reset is
  // included because the counter restarts at 0.
  const bool everyInterval = uint32_t(frameCount) % uint32_t(Interval()) == 0;

  // A frame that fails before alphaWriter runs therefore leaves an empty alpha plane.
  std::fill(alpha.begin(), alpha.end(), uint8_t(0));
  uint8_t* rgbBytes = Bytes(current, "UEColor_rgb_in", int64_t(processingArea) * 3, false);
  const std::span<uint8_t> rgb(rgbBytes, size_t(processingArea) * 3);
  if (cfg.crop_enable || cfg.downscale_enable)
    sizeMapper->DownsampleBgr(fullColour, rgb);
  else
    std::copy(fullColour.begin(), fullColour.end(), rgb.begin());
  Ready(current, "UEColor_rgb_in");

  // Runs before the wait on labelSourceName, so that a map it produces is ready by then.
  if (prepareRegions) prepareRegions->Run(colorHistory.get(), users, current, previous);
  // The returned pointer is not used: this is a wait for the previous frame's alpha, marked ready
  // by that frame's run or by Reset.
  Bytes(previous, "alpha_median_in", int64_t(alphaArea), true);
  const uint8_t* source = Bytes(current, labelSourceName.c_str(), processingArea, true);
  // The later steps change labels, so they work on a copy and the buffer keeps the region map.
  std::copy_n(source, processingArea, labels.data());

  // Counts successive checks that report a change and decides when the series ends. With
  // background_reset_frames 30 and an interval of 5 the limit is 6: seven positive checks followed
  // by a negative one request a reset, six are forgotten. The request stays set until Reset or a
  // new Build clears it.
  if (cfg.background_reset_enable && edgeHistory && everyInterval) {
    if (edgeHistory->UpdateStrongEdges(labels).first)
      ++backgroundChangeRun;
    else if (backgroundChangeRun > cfg.background_reset_frames / Interval())
      resetRequested = true;
    else
      backgroundChangeRun = 0;
  }
  if (colorHistory) {
    const float lighting = intensityHistogram ? intensityHistogram->LightingSimilarity(rgb) : 1.0f;
    colorHistory->Update(labels, frameCount, users, current, previous, lighting);
  }
  if (edgeHistory && everyInterval) edgeHistory->Update(rgb, labels);
  // Taken before the cut, so the stabilizer knows the region map when Stabilize later gets the
  // refined labels.
  if (labelStabilizer) labelStabilizer->SetRegionLabels(labels);
  weightSource->Prepare(rgb, labels, prepareRegions.get(), colorHistory.get(), edgeHistory.get(), colorModels.get(),
                        intensityHistogram.get(), current, previous);
  uint8_t* preCut = nullptr;
  uint8_t* postCut = nullptr;
  if (grabCutSolver) {
    preCut = Bytes(current, "roi_pre_cut", processingArea, false);
    std::copy(labels.begin(), labels.end(), preCut);
    Ready(current, "roi_pre_cut");
    postCut = Bytes(current, "roi_post_cut", processingArea, false);
    // A pixel the solver does not write keeps the class it had before the cut.
    std::copy_n(preCut, processingArea, postCut);
    Ready(current, "roi_post_cut");
    {
      // The lock covers the solver's run alone; whoever else holds cutMutex delays the cut, not
      // the rest of the frame.
      std::lock_guard<std::mutex> lock(cutMutex);
      grabCutSolver->Run(rgb, {preCut, size_t(processingArea)}, {postCut, size_t(processingArea)},
                         prepareRegions.get(), colorHistory.get(), edgeHistory.get(), colorModels.get(),
                         intensityHistogram.get(), current, previous);
    }
    std::copy_n(postCut, processingArea, labels.data());
  }
  // Works in place on the labels the solver left, with the weights prepared above.
  if (wholeFrameCut) wholeFrameCut->Run(*weightSource, labels.data(), labels.size());
  if (meanColorStage) meanColorStage->Run(rgb, labels, colorHistory.get(), current, previous);
  // The models learn from the labels before Stabilize changes them.
  if (colorModels) colorModels->Update(rgb, labels, frameCount);
  if (labelStabilizer) labelStabilizer->Stabilize(rgb, labels);
  if (meanColorStage)
    alphaWriter.WriteMask(frame, labels, meanColorStage->mask, sizeMapper.get());
  else
    alphaWriter.WriteLabels(frame, labels, sizeMapper.get());

  uint8_t* medianIn = Bytes(current, "alpha_median_in", int64_t(alphaArea), false);
  std::copy(alpha.begin(), alpha.end(), medianIn);
  Ready(current, "alpha_median_in");
  if (cfg.downscale_enable) {
    int top = 0, bottom = 0, left = 0, right = 0;
    if (cfg.crop_enable) top = cfg.crop_top, bottom = cfg.crop_bottom, left = cfg.crop_left, right = cfg.crop_right;
    int shift = cfg.downscale_shift;
    if (cfg.downscale) {
      // The alpha plane is already reduced by downscaleShift, so just the remainder lies between
      // it and the processing size: 3 and 1 leave 2.
      shift = cfg.downscale_shift - cfg.downscaleShift;
      top >>= shift, bottom >>= shift, left >>= shift, right >>= shift;
    }
    medianFilter->RunOnRegion(current, previous, shift, top, bottom, left, right, cfg.alpha_median_whole_region);
  } else {
    medianFilter->Run(current, previous);
  }

  uint8_t* computedColour = Bytes(current, "UE_computed_color", int64_t(fullArea) * 3, false);
  uint8_t* edgeOut = Bytes(current, "alpha_edge_out", int64_t(alphaArea), false);
  // Colour and alpha start as plain copies, which the border check then receives to correct;
  // without it the median result is the final alpha.
  if (edgeColorCheck) {
    Bytes(current, "roi_pre_cut", processingArea, true);
    Bytes(current, "roi_post_cut", processingArea, true);
    const uint8_t* medianOut = Bytes(current, "alpha_median_out", int64_t(alphaArea), true);
    std::copy(fullColour.begin(), fullColour.end(), computedColour);
    std::copy_n(medianOut, alphaArea, edgeOut);
    edgeColorCheck->Run({computedColour, size_t(fullArea) * 3}, rgb, {preCut, size_t(processingArea)},
                        {postCut, size_t(processingArea)}, {medianOut, alphaArea}, {edgeOut, alphaArea});
  } else {
    std::copy(fullColour.begin(), fullColour.end(), computedColour);
    const uint8_t* medianOut = Bytes(current, "alpha_median_out", int64_t(alphaArea), true);
    std::copy_n(medianOut, alphaArea, edgeOut);
  }
  // Both marks must come before the waits below, which are in this same thread and could not be
  // released by a later line.
  Ready(current, "alpha_edge_out");
  Ready(current, "UE_computed_color");

  std::copy_n(Bytes(current, "alpha_edge_out", int64_t(alphaArea), true), alphaArea, alpha.data());
  if (lightingCheck->feedback()->enabled) {
    // The Mats wrap the frame's memory without copying, so the check sees the alpha just written.
    const cv::Mat colourMat(fullHeight, fullWidth, CV_8UC3, raw.color);
    const cv::Mat depthMat(frame.depthHeight, frame.depthWidth, CV_16SC1, raw.depth);
    const cv::Mat alphaMat(alphaHeight, alphaWidth, CV_8UC1, computed.alpha);
    lightingCheck->Run(colourMat, depthMat, alphaMat, users);
  }
  const uint8_t* finished = Bytes(current, "UE_computed_color", int64_t(fullArea) * 3, true);
  // The output colour has the alpha plane's size. Without the reduction that is the full size, so
  // the whole picture fits.
  if (cfg.downscale)
    ProcessingSizeMapper::DownsampleImage({finished, size_t(fullArea) * 3}, {computed.color, alphaArea * 3}, fullWidth,
                                          fullHeight, cfg.downscaleShift);
  else
    std::copy_n(finished, size_t(fullArea) * 3, computed.color);
  // Reached just by frames that ran through, so a failed frame does not advance the interval or
  // the models' frame number.
  ++frameCount;
}

// Clears the histories and models, then zeroes the set's alpha and marks it ready; without that
// mark the next Run would wait in vain for a previous frame. The labels need no clearing, as
// RunFrame overwrites them.
int UE_Color::Reset(UE_Data* previous) {
  if (!config || !previous) return -1;
  try {
    if (prepareRegions) prepareRegions->ClearOutput(previous);
    if (colorHistory) colorHistory->Reset(previous);
    if (edgeHistory) edgeHistory->Reset();
    if (colorModels) colorModels->Reset();
    UE_Buffer* medianIn = previous->GetBuffer("alpha_median_in");
    if (medianIn->Size() > 0) std::memset(medianIn->DataNoWait(), 0, size_t(medianIn->Size()));
    medianIn->SetReady();
  } catch (const std::exception& e) {
    VMOLOG(gUeColorLog, 4, "UE_Color::Reset: " << e.what());
    return -1;
  }
  // Set after the steps that can throw, so a failed reset leaves the counters and the pending
  // request as they were.
  frameCount = 0;
  backgroundChangeRun = 0;
  resetRequested = false;
  return 0;
}
