// The C functions of the background effects and of the dump recording.
#include <memory>

#include "ApiBoundary.h"
#include "VmoExtractor.h"
#include "dump/DumpRecorder.h"
#include "effects/BlackAndWhiteEffect.h"
#include "effects/BlurBgEffect.h"
#include "effects/ColorAuraEffect.h"
#include "effects/ColorDecimateEffect.h"
#include "effects/DepthBackgroundEffect.h"
#include "effects/GreenMaskEffect.h"
#include "effects/ImageBackgroundEffect.h"
#include "effects/TwoLayerEffect.h"
#include "vmo_api.h"
#include "vmolog.h"

using vmo::api::Guard;
using vmo::api::GuardVoid;

namespace {

// Exposes the background effects as opaque handles and passes dump requests to an extractor's
// recorder. Each create function gives Create a small factory, and the resulting object becomes
// the handle. vmo_effect_apply then runs that effect on a frame and a caller-supplied image, and
// vmo_effect_destroy frees it. Effects are not tied to an extractor here; they meet its data only
// through the frame given to apply.
vmo::logapi::Logger gVelmoraEffectsLog("velmora_api");

// The handle is the effect object itself; ownership passes to the caller.
template <typename Make>
VmoEffect* Create(const char* function, Make&& make) {
  // The factory must return a unique_ptr. An empty one turns into a null handle, the same value
  // Guard is given as its fallback, so callers test for null in either case.
  return Guard(function, static_cast<VmoEffect*>(nullptr), [&]() -> VmoEffect* { return make().release(); });
}

}  // namespace

extern "C" VMO_API void vmo_extractor_dump(VmoExtractor* extractor, const char* path, int frames) {
  // A missing extractor is ignored silently, while a missing path is logged below.
  if (!extractor) return;
  GuardVoid("vmo_extractor_dump", [&] {
    if (!path) {
      VMOLOG(gVelmoraEffectsLog, 4, "vmo_extractor_dump: no file to record into");
      return;
    }
    // The request goes to the recorder owned by the extractor, whose threads are joined when the
    // extractor stops.
    extractor->recorder().Request(path, frames);
  });
}

extern "C" VMO_API VmoEffect* vmo_effect_create_depth_background(const char* path) {
  // Effects that need files go through their own static Create, which can report a failed load by
  // returning an empty pointer; effects without files are constructed directly.
  return Create("vmo_effect_create_depth_background", [&] { return DepthBackgroundEffect::Create(path); });
}

extern "C" VMO_API VmoEffect* vmo_effect_create_two_layer(const char* background_path, const char* layer_path) {
  return Create("vmo_effect_create_two_layer", [&] { return TwoLayerEffect::Create(background_path, layer_path); });
}

extern "C" VMO_API VmoEffect* vmo_effect_create_green_mask(void) {
  return Create("vmo_effect_create_green_mask", [] { return std::make_unique<GreenMaskEffect>(); });
}

extern "C" VMO_API VmoEffect* vmo_effect_create_image_background(const char* path) {
  return Create("vmo_effect_create_image_background", [&] { return ImageBackgroundEffect::Create(path); });
}

extern "C" VMO_API VmoEffect* vmo_effect_create_black_white(void) {
  return Create("vmo_effect_create_black_white", [] { return std::make_unique<BlackAndWhiteEffect>(); });
}

extern "C" VMO_API VmoEffect* vmo_effect_create_color_aura(void) {
  return Create("vmo_effect_create_color_aura", [] { return std::make_unique<ColorAuraEffect>(); });
}

extern "C" VMO_API VmoEffect* vmo_effect_create_blur_background(int kernel_size, double sigma_x, double sigma_y,
                                                                float width_ratio) {
  // The lambda captures the arguments by reference, which works because the factory is called
  // before this function returns.
  return Create("vmo_effect_create_blur_background",
                [&] { return std::make_unique<BlurBgEffect>(kernel_size, sigma_x, sigma_y, width_ratio); });
}

extern "C" VMO_API VmoEffect* vmo_effect_create_color_decimate(void) {
  return Create("vmo_effect_create_color_decimate", [] { return std::make_unique<ColorDecimateEffect>(); });
}

extern "C" VMO_API int32_t vmo_effect_apply(VmoEffect* effect, VmoFrame* frame, VmoImage image) {
  // An image-library failure inside an effect is reported as -1, like an unusable argument.
  return Guard("vmo_effect_apply", int32_t{-1}, [&] {
    // The image descriptor arrives by value and is taken apart here; its data pointer still refers
    // to the caller's pixels.
    return static_cast<int32_t>(vmo::ApplyEffect(effect, reinterpret_cast<vmo::Frame*>(frame), image.data,
                                                 image.width, image.height, image.channels));
  });
}

extern "C" VMO_API void vmo_effect_destroy(VmoEffect* effect) {
  // Deleting a null handle does nothing, so the result of a failed create may be passed in.
  GuardVoid("vmo_effect_destroy", [&] { delete effect; });
}
