// AggressiveColorHistogramNode: learning from the alpha alone, as joint counts of colour and label.
#include "modules/AggressiveColorHistogramNode.h"

#include "modules/FrameAccess.h"
#include "utils/het_mem.h"

AggressiveColorHistogramNode::AggressiveColorHistogramNode(const ParamMap& params)
    : ColorHistogramNode("AggressiveColorHistogram", params) {}

void AggressiveColorHistogramNode::update(const vmo::Frame& frame) {
  if (!CanLearnFrom(frame, true, false)) return;
  ClearCounts();
  const vmo::HetMem& colourPlane = ColorSource(frame);
  const uint8_t* colour = colourPlane.ptr();
  const uint8_t* alpha = frame_access::AlphaPlane(frame).ptr();
  const size_t pixels = static_cast<size_t>(colourPlane.width()) * static_cast<size_t>(colourPlane.height());
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* px = colour + 3 * i;
    ++(alpha[i] == 255 ? foregroundCounts_ : backgroundCounts_)[BgrHistogram::BinIndex(px[0], px[1], px[2])];
  }
  BuildSamples();
  RemoveSaturated(foregroundSample_);
  RemoveSaturated(backgroundSample_);

  // Both samples divided by the joint total: each sums to its label's share of the frame.
  const float all = foregroundSample_.total + backgroundSample_.total;
  const float r = update_rate;
  for (auto [model, sample] : {std::pair{&foregroundModel_, &foregroundSample_},
                               std::pair{&backgroundModel_, &backgroundSample_}}) {
    const float n = sample->total;
    float scale = 1.0f;
    if (n != 0.0f) {
      const float share = n / all;
      scale = share / n;
      sample->total = share;
    }
    // The sample scale folds into the blend, which saves a pass over the bins.
    BlendBins(*model, *sample, r, (1.0f - r) * scale);
    model->total = r * model->total + (1.0f - r) * sample->total;
  }
}
