// UE_Color: the legacy engine's colour stage: decides the uncertain pixels by colour (histories,
// models, graph cuts) and writes the frame's alpha, users and output colour.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "legacy/AlphaOutputWriter.h"
#include "legacy/ColorHistoryModel.h"
#include "legacy/EdgeColorCheck.h"
#include "legacy/EdgeHistory.h"
#include "legacy/GrabCutColorModels.h"
#include "legacy/GrabCutSolver.h"
#include "legacy/GraphWeightSource.h"
#include "legacy/IntensityHistogram.h"
#include "legacy/LabelStabilizer.h"
#include "legacy/LightingCheck.h"
#include "legacy/MeanColorStage.h"
#include "legacy/MedianFilterModule.h"
#include "legacy/PrepareRegions.h"
#include "legacy/WholeFrameGrabCut.h"
#include "modules/ProcessingSizeMapper.h"
#include "modules/UE_Module.h"

class DataFactory;
class Frame;
class StepDisplay;
class UE_Data;
struct UE_Config;

class UE_Color {
public:
  UE_Color();
  // Builds the stage through Init; throws std::invalid_argument when Init refuses.
  UE_Color(int fullWidth, int fullHeight, const UE_Config* config, StepDisplay* display, DataFactory* factory);
  UE_Color(const UE_Color&) = delete;
  UE_Color& operator=(const UE_Color&) = delete;
  ~UE_Color();

  // Registers the stage's buffers (in their fixed order) and creates the components the record
  // switches on. 0; -1, with the reason logged, for a size or record the stage cannot work with
  // and for configurations that would wait on a buffer nobody marks ready (no median filter, the
  // border check without the cut, region preparation without colour history, the median filter
  // with downscaling but no region preparation) or that have no layout for the reduced alpha plane
  // (`downscale` with matting, the border check or the lighting check).
  int Init(int fullWidth, int fullHeight, const UE_Config* config, StepDisplay* display, DataFactory* factory);
  // One frame. 0; -1 (logged) when the frame's planes are not the stage's sizes, a buffer it waits
  // for never becomes ready or a component fails.
  int Run(Frame& frame, UE_Data* current, UE_Data* previous);
  // Clears the stage's state and primes the set to serve as the previous one of the next Run.
  int Reset(UE_Data* previous);
  void Release();

  const vmo::FeedbackRecord* Feedback() const { return lightingCheck ? lightingCheck->feedback() : nullptr; }
  bool Initialised() const { return config != nullptr; }

  int32_t processingWidth = 0;
  int32_t processingHeight = 0;
  int32_t processingArea = 0;
  int32_t fullWidth = 0;
  int32_t fullHeight = 0;
  int32_t fullArea = 0;
  int32_t alphaWidth = 0;
  int32_t alphaHeight = 0;
  const UE_Config* config = nullptr;
  std::vector<uint8_t> labels;
  std::unique_ptr<ProcessingSizeMapper> sizeMapper;
  std::unique_ptr<PrepareRegions> prepareRegions;
  std::unique_ptr<ColorHistoryModel> colorHistory;
  std::unique_ptr<EdgeHistory> edgeHistory;
  std::unique_ptr<GrabCutColorModels> colorModels;
  std::unique_ptr<IntensityHistogram> intensityHistogram;
  std::unique_ptr<GraphWeightSource> weightSource;
  std::mutex cutMutex;
  std::unique_ptr<GrabCutSolver> grabCutSolver;
  std::unique_ptr<WholeFrameGrabCut> wholeFrameCut;
  UE_ModulePtr<MedianFilterModule> medianFilter;
  std::unique_ptr<MeanColorStage> meanColorStage;
  std::unique_ptr<LabelStabilizer> labelStabilizer;
  AlphaOutputWriter alphaWriter;
  std::unique_ptr<EdgeColorCheck> edgeColorCheck;
  std::unique_ptr<LightingCheck> lightingCheck;
  int32_t backgroundChangeRun = 0;
  bool resetRequested = false;
  int32_t frameCount = 0;
  std::string labelSourceName;
  StepDisplay* display = nullptr;  // kept for the engine; the stage draws nothing into it

private:
  int Build(int width, int height, const UE_Config* cfg, DataFactory* factory);
  void RunFrame(Frame& frame, UE_Data* current, UE_Data* previous);
  int Interval() const;
};
