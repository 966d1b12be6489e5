// The C interface of user-driven gain and exposure and of the key-colour encoder and decoder.
#include <memory>

#include "ApiBoundary.h"
#include "CameraDeviceProperties.h"
#include "ExtractorPostSteps.h"
#include "VmoExtractor.h"
#include "ZDecoder.h"
#include "ZEncodeFrame.h"
#include "frames/VmoFrame.h"
#include "vmo_api.h"
#include "vmolog.h"

using vmo::api::FrameOf;
using vmo::api::Guard;
using vmo::api::GuardVoid;
using vmo::api::Handle;

// The decoder handle is the decoder object itself.
struct VmoZDecoder : vmo::ZDecoder {};

namespace {
vmo::logapi::Logger gVelmoraPostStepsLog("velmora_api");

// Built afresh for each call, because Init replaces the camera device on every start and a kept
// copy would still refer to the former one. The replay flag goes along with the device.
vmo::AutoGECamera CameraOf(VmoExtractor* e) { return vmo::AutoGECameraOf(e->cameraDevice(), e->replaying()); }
}  // namespace

extern "C" VMO_API bool vmo_extractor_check_user_auto_ge_support(VmoExtractor* e) {
  return Guard("vmo_extractor_check_user_auto_ge_support", false, [&] {
    // A null extractor is not rejected here: the feature is asked with no state and an empty
    // camera, and gives the answer itself.
    if (!e) return vmo::UserAutoGEFeature::CheckSupport(nullptr, vmo::AutoGECamera());
    return vmo::UserAutoGEFeature::CheckSupport(&e->postSteps->autoGe, CameraOf(e));
  });
}

extern "C" VMO_API bool vmo_extractor_set_user_auto_ge(VmoExtractor* e, int32_t maxExposure) {
  return Guard("vmo_extractor_set_user_auto_ge", false, [&] {
    // As in the support check, the feature also decides the result for a null extractor.
    if (!e) return vmo::UserAutoGEFeature::Set(nullptr, vmo::AutoGECamera(), maxExposure);
    return vmo::UserAutoGEFeature::Set(&e->postSteps->autoGe, CameraOf(e), maxExposure);
  });
}

extern "C" VMO_API int32_t vmo_extractor_get_user_auto_ge(VmoExtractor* e) {
  // A null extractor reads as 0, the same value Guard falls back to.
  if (!e) return 0;
  return Guard("vmo_extractor_get_user_auto_ge", int32_t{0},
               [&] { return int32_t(vmo::UserAutoGEFeature::Get(&e->postSteps->autoGe)); });
}

extern "C" VMO_API void vmo_extractor_zencode_frame(VmoExtractor* e, VmoFrame* frame, uint8_t* y, uint8_t* u,
                                                    uint8_t* v, int32_t width, int32_t height) {
  if (!e) return;
  GuardVoid("vmo_extractor_zencode_frame", [&] {
    if (!frame) {
      VMOLOG(gVelmoraPostStepsLog, 4, "Can not z encode a null frame");
      return;
    }
    cv::Size out;
    // WithEngine returns false, without running the lambda, when there is no engine. Only the
    // output size is copied out inside it; the encoding itself runs after it has returned.
    if (!e->WithEngine([&](IUserExtraction& engine) { out = engine.getOutSize(); })) {
      VMOLOG(gVelmoraPostStepsLog, 4, "Can not z encode without an engine");
      return;
    }
    // The chromakey object belongs to the extractor's post steps, so successive calls on one
    // extractor work with the same object.
    vmo::ZEncodeFrame(e->postSteps->chromakey, *FrameOf(frame), out, y, u, v, width, height);
  });
}

extern "C" VMO_API VmoZDecoder* vmo_zdecoder_create(void) {
  // Ownership passes to the caller, who ends it with vmo_zdecoder_destroy.
  return Guard("vmo_zdecoder_create", static_cast<VmoZDecoder*>(nullptr),
               [] { return std::make_unique<VmoZDecoder>().release(); });
}

extern "C" VMO_API VmoFrame* vmo_zdecoder_decode(VmoZDecoder* decoder, const uint8_t* y, const uint8_t* u,
                                                 const uint8_t* v, int32_t markerSize, int32_t width,
                                                 int32_t height) {
  // The returned frame remains the decoder's property and is only lent; it has to be given back
  // before the decoder can be destroyed.
  if (!decoder) return nullptr;
  return Guard("vmo_zdecoder_decode", static_cast<VmoFrame*>(nullptr),
               [&] { return Handle(decoder->Decode(y, u, v, markerSize, width, height)); });
}

extern "C" VMO_API void vmo_zdecoder_destroy(VmoZDecoder* decoder) {
  if (!decoder) return;
  GuardVoid("vmo_zdecoder_destroy", [&] {
    // Lent frames belong to the decoder: freeing it would free them under their holders.
    if (decoder->LentFrames() > 0) {
      // The decoder stays alive and its handle valid, so the caller can give the frames back and
      // repeat the call.
      VMOLOG(gVelmoraPostStepsLog, 5, "Please release all the frames before destroying the z decoder");
      return;
    }
    delete decoder;
  });
}
