// Frame: the exported legacy wrapper's set-up and wrapping.
#include "legacy/Frame.h"

#include <stdexcept>
#include <string>

#include "frames/LegacyFrame.h"
#include "ue/UE_Config.h"

Frame::Frame() = default;

Frame::Frame(int w, int h, int dw, int dh, const UE_Config* config) { setup(w, h, dw, dh, config); }

Frame::Frame(vmo::Frame* frame) {
  auto* legacy = dynamic_cast<vmo::LegacyFrame*>(frame);
  if (!legacy) return;
  width = legacy->color.width();
  height = legacy->color.height();
  procWidth = legacy->colorOut.width();
  procHeight = legacy->colorOut.height();
  // The depth stages check a frame's depth size before they read its raw planes.
  depthWidth = legacy->depth.width();
  depthHeight = legacy->depth.height();
  raw = std::make_unique<RawFrame>(frame);
  computed = std::make_unique<ComputedFrame>(frame);
}

Frame::~Frame() = default;

void Frame::setup(int w, int h, int dw, int dh, const UE_Config* config) {
  int pw = w, ph = h;
  if (config && config->downscale) {
    const int shift = config->downscaleShift;
    if (shift < 0 || shift > 30) throw std::invalid_argument("Frame::setup: bad downscale shift " + std::to_string(shift));
    pw = w >> shift;
    ph = h >> shift;
  }
  // Build both records before touching the wrapper, so a refused size leaves it as it was.
  auto newRaw = std::make_unique<RawFrame>(w, h, dw, dh);
  auto newComputed = std::make_unique<ComputedFrame>(pw, ph);
  width = w;
  height = h;
  procWidth = pw;
  procHeight = ph;
  depthWidth = dw;
  depthHeight = dh;
  raw = std::move(newRaw);
  computed = std::move(newComputed);
}
