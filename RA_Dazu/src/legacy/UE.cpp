// UE: stage creation, the baton's priming and hand-over, and one frame through the three stages.
#include "legacy/UE.h"

#include <exception>

#include "cameras/CameraDevice.h"
#include "data/Buffer2D.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "frames/ICameraFrame.h"
#include "frames/LegacyFrame.h"
#include "legacy/Frame.h"
#include "vmolog.h"

namespace {

// Takes camera frames through a depth stage, a region stage and a colour stage, which hand results
// on through a pair of buffer sets, one for the current frame and one for the previous. InitUE
// must succeed first; then each frame needs a getBaton call to rotate the sets and a run call to
// fill the current one. A reset is only a flag, raised by the caller or a stage and acted on at
// the next getBaton. Without stages, getBaton gives an empty baton and run gives -1.
vmo::logapi::Logger gUeLog("UE");

// Marks every buffer of a set ready: a failed frame must not hold up the next one's waits.
class MarkReady : public UE_Data::Visitor {
public:
  void Visit(const char*, UE_Buffer& buffer) override { buffer.SetReady(); }
};

}  // namespace

UE::UE() = default;

// The result of InitUE is dropped here, so a failed start shows only later, as an empty baton or
// -1 from run.
UE::UE(vmo::CameraDevice* device) { InitUE(device, nullptr); }

UE::~UE() {
  ReleaseStages();
  baton_.reset();  // its sets belong to the factory
  factory_.reset();
  config_.reset();
}

// The stages were given raw pointers to the display, configuration and factory, so they go first:
// the display last here, the other two only after this returns.
void UE::ReleaseStages() {
  colorRoi_.reset();
  depthRoi_.reset();
  colour_.reset();
  display_.reset();
}

int UE::InitUE(vmo::CameraDevice* device, const char* configPath) {
  ReleaseStages();
  baton_.reset();
  factory_.reset(CreateDataFactory());
  config_ = std::make_unique<KinectConfig>();
  device_ = nullptr;
  colourWidth_ = colourHeight_ = depthWidth_ = depthHeight_ = 0;
  if (configPath) config_->load(configPath);  // reads nothing: the preset's values stay
  if (!device) {
    VMOLOG(gUeLog, 4, "UE::InitUE: no camera device");
    return -1;
  }
  const vmo::CameraDevice::SizeCache colour = device->colorSize(), depth = device->depthSize();
  try {
    display_ = std::make_unique<StepDisplay>(colour.width, colour.height, config_.get());
    depthRoi_ = std::make_unique<UE_DepthRoi>(device, config_.get(), factory_.get());
    colorRoi_ = std::make_unique<UE_ColorRoi>(config_.get(), *device);
    colour_ = std::make_unique<UE_Color>();
    // Throwing on a refusal sends it through the same clean-up as a failed constructor, so no
    // partial set of stages remains.
    if (colour_->Init(colour.width, colour.height, config_.get(), display_.get(), factory_.get()) != 0)
      throw std::invalid_argument("the colour stage refused the configuration");
  } catch (const std::exception& e) {
    VMOLOG(gUeLog, 4, "UE::InitUE: " << e.what());
    ReleaseStages();
    return -1;
  }
  // Set only once all stages exist, which is why run can test the stages and then dereference
  // device_.
  device_ = device;
  colourWidth_ = colour.width;
  colourHeight_ = colour.height;
  depthWidth_ = depth.width;
  depthHeight_ = depth.height;
  processingShift_ = 0;
  // The shape classifier of each new depth stage starts its own generator from seed 0, so a
  // recording replays alike without touching the process-wide rand.
  return 0;
}

// Prepares a set that no frame has filled to serve as the previous one.
void UE::Prime(UE_Data* set) {
  depthRoi_->Reset(set);
  colorRoi_->Reset(set);
  colour_->Reset(set);
}

// Sets A and B come from the first call, with only A primed. The second releases A and returns B
// and C, the third releases B and returns C and D. A caller's copy of a baton therefore holds a
// released previous set after the next call.
UE_Baton UE::getBaton() {
  if (!factory_ || !colour_) return UE_Baton();
  if (!baton_) {
    baton_ = std::make_unique<UE_Baton>();
    baton_->previousData = factory_->CreateData();
    baton_->currentData = factory_->CreateData();
    Prime(baton_->previousData);
    return *baton_;
  }
  baton_->previousData->Release();
  baton_->previousData = baton_->currentData;
  baton_->currentData = factory_->CreateData();
  if (resetPending_) {
    try {
      // Called only for its check that the colour result is ready; the set is released just below.
      baton_->previousData->GetBuffer("UE_computed_color")->Data();
    } catch (const BufferNotReady&) {
      VMOLOG(gUeLog, 4, "UE::getBaton: the previous frame's colour result never became ready; resetting anyway");
    }
    baton_->previousData->Release();
    baton_->previousData = factory_->CreateData();
    Prime(baton_->previousData);
    resetPending_ = false;
  }
  return *baton_;
}

int UE::run(std::shared_ptr<vmo::Frame> frame, UE_Baton& baton) {
  if (!colorRoi_ || !depthRoi_ || !colour_ || !config_) return -1;
  auto* legacy = dynamic_cast<vmo::LegacyFrame*>(frame.get());
  if (!legacy || !baton.currentData || !baton.previousData) return -1;
  UE_Data* current = baton.currentData;
  UE_Data* previous = baton.previousData;
  int result = -1;
  try {
    Frame wrapper(legacy);
    result = depthRoi_->Run(wrapper, current, previous, colour_->colorModels.get());
    if (result == 0)
      result = colorRoi_->Run(*device_, *depthRoi_, colour_->processingWidth, colour_->processingHeight, wrapper,
                              current, previous);
    if (result == 0) result = colour_->Run(wrapper, current, previous);
    if (result == 0) {
      // Takes effect at the next getBaton, so this frame's results still stand.
      resetPending_ = depthRoi_->ResetRequested() ? true : colour_->resetRequested;
      const int64_t stamp = wrapper.raw->timestamp, number = wrapper.raw->frameIndex;
      // The raw record carries no depth or colour times of its own: properties 1, 2, 4 and 5
      // keep what the camera wrote.
      legacy->SetProperty(vmo::ICameraFrame::PROP_TIMESTAMP, stamp);
      legacy->SetProperty(vmo::ICameraFrame::PROP_FRAME_INDEX, number);
      legacy->auxStamp0 = wrapper.computed->stamp0 = stamp;
      legacy->auxStamp1 = wrapper.computed->stamp1 = number;
      legacy->legacyUsers = wrapper.computed->users;
      return 0;
    }
  } catch (const std::exception& e) {
    VMOLOG(gUeLog, 4, "UE::run: " << e.what());
  }
  VMOLOG(gUeLog, 4, "UE::run: a stage failed; the frame's buffers are released");
  // Buffers the failed frame never wrote are marked too, so ready does not mean valid here. The
  // set still becomes the previous one at the next getBaton.
  MarkReady ready;
  current->Accept(ready);
  return -1;
}

int UE::reset() {
  resetPending_ = true;
  return 0;
}

std::shared_ptr<vmo::Frame> UE::createFrame() {
  const cv::Size colour(colourWidth_, colourHeight_), depth(depthWidth_, depthHeight_);
  // A shift of 0 keeps the colour size; a shift of 1 would turn 640x480 into 320x240.
  const cv::Size processing(colourWidth_ >> processingShift_, colourHeight_ >> processingShift_);
  const vmo::frame_sizes_t sizes{colour, depth, processing, processing, depth, processing};
  return std::make_shared<vmo::LegacyFrame>(sizes);
}

// The mode is kept only in the current depth stage, so it must be set again after InitUE builds a
// new one.
void UE::setSingleUserMode(bool on) {
  if (depthRoi_) depthRoi_->SetSingleUserMode(on);
}

// Accepts a null set and replaces the caller's pointer; baton_ is not updated.
int UE::ResetData(UE_Data*& set) {
  if (!factory_ || !colour_) return -1;
  if (set) set->Release();
  set = factory_->CreateData();
  Prime(set);
  return 0;
}

// InitUE creates a new display that starts disabled, so this too must be repeated after it.
void UE::SetDisplayEnabled(int on) {
  if (display_) display_->SetEnabled(on != 0);
}

void UE::NextDisplayStep() {
  if (display_) display_->NextStep();
}

void UE::PreviousDisplayStep() {
  if (display_) display_->PreviousStep();
}

// The display owns the bytes, so the pointer is good only until the next InitUE or destruction.
const uint8_t* UE::GetDisplayImage() const { return display_ ? display_->Image() : nullptr; }
