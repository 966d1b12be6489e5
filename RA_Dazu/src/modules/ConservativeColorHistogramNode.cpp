// ConservativeColorHistogramNode: learning from the margins of the signed region only.
#include "modules/ConservativeColorHistogramNode.h"

#include "modules/FrameAccess.h"
#include "utils/het_mem.h"

// Learns one colour model per side from the pixels whose signed region lies beyond the erosion
// thresholds, provided CanLearnFrom accepts the frame. update() counts colours in one pass, builds
// both samples from the counts and blends each into its own model, so the size of one side does
// not influence the other.
ConservativeColorHistogramNode::ConservativeColorHistogramNode(const ParamMap& params)
    : ColorHistogramNode("ConservativeColorHistogram", params) {}

void ConservativeColorHistogramNode::update(const vmo::Frame& frame) {
  if (!CanLearnFrom(frame, false, true)) return;
  ClearCounts();
  const vmo::HetMem& colourPlane = ColorSource(frame);
  const uint8_t* colour = colourPlane.ptr();
  const float* signedRegion = reinterpret_cast<const float*>(frame_access::SignedRegionPlane(frame).ptr());
  const size_t pixels = static_cast<size_t>(colourPlane.width()) * static_cast<size_t>(colourPlane.height());
  for (size_t i = 0; i < pixels; ++i) {
    const float s = signedRegion[i];
    const uint8_t* px = colour + 3 * i;
    const int k = BgrHistogram::BinIndex(px[0], px[1], px[2]);
    if (s > fg_erode) ++foregroundCounts_[k];
    if (-s > bg_erode) ++backgroundCounts_[k];
  }
  BuildSamples();

  const float r = update_rate;
  for (auto [model, sample] : {std::pair{&foregroundModel_, &foregroundSample_},
                               std::pair{&backgroundModel_, &backgroundSample_}}) {
    RemoveSaturated(*sample);
    float scale = 1.0f;
    if (sample->total != 0.0f) {
      scale = 1.0f / sample->total;
      sample->total = 1.0f;
    }
    // Just the total was set to 1 above, so the division of the bins is folded into the blend
    // weight: r = 0.9 and a total of 200 give 0.1 / 200 = 0.0005. An empty sample keeps scale 1.
    BlendBins(*model, *sample, r, (1.0f - r) * scale);
    model->total = r * model->total + (1.0f - r) * sample->total;
  }
}
