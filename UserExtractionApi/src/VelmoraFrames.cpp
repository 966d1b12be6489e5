// The C interface's frame hand-out: borrowing and giving back frames, connection state, engine reset.
#include "ApiBoundary.h"
#include "VmoExtractor.h"
#include "vmo_api.h"

using vmo::api::Guard;
using vmo::api::GuardVoid;

namespace {
VmoFrame* Handle(vmo::Frame* frame) { return reinterpret_cast<VmoFrame*>(frame); }
vmo::Frame* FrameOf(VmoFrame* frame) { return reinterpret_cast<vmo::Frame*>(frame); }
}  // namespace

extern "C" VMO_API VmoFrame* vmo_extractor_next_frame(VmoExtractor* extractor) {
  if (!extractor) return nullptr;
  return Guard("vmo_extractor_next_frame", static_cast<VmoFrame*>(nullptr),
               [&] { return Handle(extractor->NextFrame()); });
}

extern "C" VMO_API void vmo_frame_destroy(VmoFrame* frame) { VmoExtractor::GiveBack(FrameOf(frame)); }

extern "C" VMO_API bool vmo_extractor_connected(VmoExtractor* extractor) {
  if (!extractor) return false;
  return Guard("vmo_extractor_connected", false, [&] { return extractor->Connected(); });
}

extern "C" VMO_API void vmo_extractor_reset_ue(VmoExtractor* extractor) {
  if (!extractor) return;
  extractor->RequestEngineReset();
}
