// The C interface's frame hand-out: borrowing and giving back frames, connection state, engine reset.
#include <algorithm>
#include <string>

#include "ApiBoundary.h"
#include "FrameOutputs.h"
#include "users/UserInformation.h"
#include "VmoExtractor.h"
#include "vmo_api.h"

using vmo::api::FrameOf;
using vmo::api::Guard;
using vmo::api::GuardVoid;
using vmo::api::Handle;

// Lends frames to C callers, reads their contents and takes them back. A frame from
// vmo_extractor_next_frame stays lent until vmo_frame_destroy, and while one is out the extractor
// can be neither destroyed nor restarted. The picture getters run through ImageCall, which handles
// null frames and failures alike, while the plain getters read fields of the lent frame directly.
// Null handles are answered with a fixed value for each function rather than an error text.
extern "C" VMO_API VmoFrame* vmo_extractor_next_frame(VmoExtractor* extractor) {
  if (!extractor) return nullptr;
  return Guard("vmo_extractor_next_frame", static_cast<VmoFrame*>(nullptr),
               [&] { return Handle(extractor->NextFrame()); });
}

// Returns 1 with a persistent failure, 0 without one and -1 for a null extractor. A null text or a
// size of 0 asks for the status alone.
extern "C" VMO_API int32_t vmo_extractor_get_failure(VmoExtractor* extractor, char* text, int32_t size) {
  if (!extractor) return -1;
  return Guard("vmo_extractor_get_failure", int32_t{-1}, [&] {
    const std::string why = extractor->PersistentFailure();
    if (text && size > 0) {
      // One byte is kept for the terminator: with size 8, an 11-character text is cut to 7
      // characters and the zero goes to text[7]. The size test above also keeps size - 1 from
      // wrapping around.
      const size_t n = std::min(why.size(), static_cast<size_t>(size) - 1);
      why.copy(text, n);
      text[n] = '\0';
    }
    // Judged from the full text, so truncation never changes the result.
    return why.empty() ? int32_t{0} : int32_t{1};
  });
}

// Needs no extractor argument, since GiveBack works from the frame alone. The caller must not use
// the handle afterwards.
extern "C" VMO_API void vmo_frame_destroy(VmoFrame* frame) { VmoExtractor::GiveBack(FrameOf(frame)); }

extern "C" VMO_API bool vmo_extractor_connected(VmoExtractor* extractor) {
  if (!extractor) return false;
  return Guard("vmo_extractor_connected", false, [&] { return extractor->Connected(); });
}

// Unlike vmo_extractor_reset, this does not go through the stop sequence or Init, and takes no
// options.
extern "C" VMO_API void vmo_extractor_reset_ue(VmoExtractor* extractor) {
  if (!extractor) return;
  extractor->RequestEngineReset();
}

// ---- Frame outputs ----

namespace {
// Shared path of the picture getters: fn receives the frame by reference, so null has to be
// rejected before the call. A result of -1 can mean a null frame, a failure caught by Guard, or
// fn's own answer.
template <typename Fn>
int32_t ImageCall(const char* name, VmoFrame* frame, Fn&& fn) {
  if (!frame) return -1;
  return Guard(name, int32_t{-1}, [&] { return static_cast<int32_t>(fn(*FrameOf(frame))); });
}
}  // namespace

extern "C" VMO_API int32_t vmo_frame_get_segmented(VmoFrame* frame, VmoImage image) {
  return ImageCall("vmo_frame_get_segmented", frame, [&](vmo::Frame& f) { return vmo::outputs::Segmented(f, image); });
}

extern "C" VMO_API int32_t vmo_frame_get_unsegmented(VmoFrame* frame, VmoImage image) {
  return ImageCall("vmo_frame_get_unsegmented", frame,
                   [&](vmo::Frame& f) { return vmo::outputs::Unsegmented(f, image); });
}

extern "C" VMO_API int32_t vmo_frame_get_unsegmented_ir(VmoFrame* frame, VmoImage image) {
  return ImageCall("vmo_frame_get_unsegmented_ir", frame,
                   [&](vmo::Frame& f) { return vmo::outputs::UnsegmentedIr(f, image); });
}

extern "C" VMO_API int32_t vmo_frame_get_enhanced_composited(VmoFrame* frame, VmoImage image) {
  return ImageCall("vmo_frame_get_enhanced_composited", frame,
                   [&](vmo::Frame& f) { return vmo::outputs::EnhancedComposited(f, image); });
}

extern "C" VMO_API int32_t vmo_frame_get_enhanced_segmented(VmoFrame* frame, VmoImage image) {
  // Shares its output function with the rgba variant below; only the last argument differs.
  return ImageCall("vmo_frame_get_enhanced_segmented", frame,
                   [&](vmo::Frame& f) { return vmo::outputs::EnhancedSegmented(f, image, false); });
}

extern "C" VMO_API int32_t vmo_frame_get_enhanced_segmented_rgba(VmoFrame* frame, VmoImage image) {
  return ImageCall("vmo_frame_get_enhanced_segmented_rgba", frame,
                   [&](vmo::Frame& f) { return vmo::outputs::EnhancedSegmented(f, image, true); });
}

extern "C" VMO_API int32_t vmo_frame_get_enhanced_unsegmented(VmoFrame* frame, VmoImage image) {
  return ImageCall("vmo_frame_get_enhanced_unsegmented", frame,
                   [&](vmo::Frame& f) { return vmo::outputs::EnhancedUnsegmented(f, image); });
}

// -1 does not prove a null frame: UserShiftSmoother::Update also yields -1 when there is no user
// depth.
extern "C" VMO_API int32_t vmo_frame_get_user_shift(VmoFrame* frame) { return frame ? FrameOf(frame)->userShift : -1; }

extern "C" VMO_API int64_t vmo_frame_get_timestamp(VmoFrame* frame) { return frame ? FrameOf(frame)->timestamp : -1; }

extern "C" VMO_API int64_t vmo_frame_get_index(VmoFrame* frame) { return frame ? FrameOf(frame)->frameIndex : -1; }

extern "C" VMO_API int32_t vmo_frame_get_feedback_flags(VmoFrame* frame) {
  // A null frame gives 0 here, not -1, because -1 read as a set of flags would have every bit set.
  return frame ? vmo::outputs::FeedbackFlags(*FrameOf(frame)) : 0;
}

extern "C" VMO_API float vmo_frame_get_feedback_value(VmoFrame* frame, int32_t type) {
  return frame ? vmo::outputs::FeedbackValue(*FrameOf(frame), type) : -1.0f;
}

extern "C" VMO_API int32_t vmo_frame_get_gesture(VmoFrame* frame) { return frame ? FrameOf(frame)->gesture : -1; }

extern "C" VMO_API int32_t vmo_frame_get_num_users(VmoFrame* frame) {
  if (!frame) return -1;
  const auto& users = FrameOf(frame)->users;
  // A frame without a user list counts as zero users; only a null frame gives -1.
  return users ? static_cast<int32_t>(users->size()) : 0;
}

extern "C" VMO_API double vmo_frame_get_fading_value(VmoFrame* frame) {
  return frame ? FrameOf(frame)->fadingValue : -1.0;
}

// Writes into the lent frame itself, so vmo_frame_get_fading_value on the same frame returns the
// new value; the extractor's fading mode is not touched.
extern "C" VMO_API void vmo_frame_set_fading_value(VmoFrame* frame, double value) {
  if (frame) FrameOf(frame)->fadingValue = value;
}

extern "C" VMO_API int32_t vmo_frame_get_bgr_gl(VmoFrame*, uint32_t) { return -1; }
extern "C" VMO_API int32_t vmo_frame_get_alpha_gl(VmoFrame*, uint32_t) { return -1; }
extern "C" VMO_API int32_t vmo_frame_get_bgra_gl(VmoFrame*, uint32_t) { return -1; }
extern "C" VMO_API VmoFrame* vmo_extractor_create_frame(VmoExtractor*) { return nullptr; }
