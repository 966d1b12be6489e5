// PixelWiseHistory: colour rings per pixel and the neighbourhood kernel sums.
#include "modules/PixelWiseHistory.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "ue/ParamReaders.h"
#include "vmolog.h"

namespace {

// Keeps recent colours of every pixel in two sets of rings, person and background, and scores a
// new colour by how much closer it lies to one set than to the other around that pixel. Updating
// writes one ring entry per pixel, chosen by the alpha plane; weighting only reads the rings. Both
// first check that the frame has the configured size, because all indexing is flat and based on
// it.
vmo::logapi::Logger gPixelWiseHistoryLog("PixelWiseHistory");

}  // namespace

PixelWiseHistory::PixelWiseHistory(const ParamMap& params) : NodeWeightModule("PixelHistory", params) {
  height = GetIntParam(params, "height", 540);
  width = GetIntParam(params, "width", 960);
  history_length = GetIntParam(params, "history_length", 1);
  radius = GetIntParam(params, "radius", 2);
  sigma = GetFloatParam(params, "sigma", 1.0f);
  // Flat pixel and byte indices stay in int range.
  if (width < 1 || height < 1 || static_cast<int64_t>(width) * height > INT_MAX / 3) {
    throw std::invalid_argument("PixelWiseHistory: size " + std::to_string(width) + "x" + std::to_string(height) +
                                " is not usable");
  }
  if (history_length < 1 || history_length > kMaxHistoryLength) {
    throw std::invalid_argument("PixelWiseHistory: history_length " + std::to_string(history_length) +
                                " is outside 1..256");
  }
  if (radius < 0) throw std::invalid_argument("PixelWiseHistory: negative radius");
  // exp(-d^2 / sigma) turns NaN or infinite for sigma <= 0, which would poison the graph cut.
  if (!(sigma > 0.0f)) throw std::invalid_argument("PixelWiseHistory: sigma must be positive");

  // Each ring set takes three bytes per pixel and history step: 960 x 540 x 1 x 3 = 1,555,200
  // bytes at the defaults. Entries not yet written are zero and count as black in the sums.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  fgRings_.assign(pixels * static_cast<size_t>(history_length) * 3, 0);
  bgRings_.assign(fgRings_.size(), 0);
  fgPositions_.assign(pixels, 0);
  bgPositions_.assign(pixels, 0);
  for (int d = 0; d < 256; ++d) {
    const float fd = static_cast<float>(d);
    // A table indexed by absolute channel difference spares an exp call per comparison. With sigma
    // 1, differences 0, 1 and 2 give 1, 0.368 and 0.018.
    kernel_[d] = std::exp(-fd * fd / sigma);
  }
}

// Null weights mean the caller is learning and needs the alpha plane; otherwise the weight plane
// is checked instead.
bool PixelWiseHistory::FrameFits(const vmo::Frame& frame, const vmo::HetMem* weights) const {
  const cv::Size size(width, height);
  const vmo::HetMem& color = frame_access::ColorPlane(frame);
  bool fits = PlaneMatches(color, size, vmo::HetMem::FMT_8UC3);
  if (weights) {
    fits = fits && PlaneMatches(*weights, size, vmo::HetMem::FMT_32FC1);
  } else {
    fits = fits && PlaneMatches(frame_access::AlphaPlane(frame), size, vmo::HetMem::FMT_8UC1);
  }
  if (!fits) {
    VMOLOG(gPixelWiseHistoryLog, 3, "PixelWiseHistory built for " << width << "x" << height << " skips a frame of "
                                                   << color.width() << "x" << color.height());
  }
  return fits;
}

void PixelWiseHistory::update(const vmo::Frame& frame) {
  if (!FrameFits(frame, nullptr)) return;
  const uint8_t* color = frame_access::ColorPlane(frame).ptr();
  const uint8_t* alpha = frame_access::AlphaPlane(frame).ptr();
  const int pixels = width * height;
  for (int i = 0; i < pixels; ++i) {
    const bool person = alpha[i] != 0;
    // Only the chosen ring advances, so a pixel now covered by the person keeps its older
    // background colours.
    std::vector<uint8_t>& rings = person ? fgRings_ : bgRings_;
    uint8_t& position = (person ? fgPositions_ : bgPositions_)[static_cast<size_t>(i)];
    uint8_t* entry = &rings[Entry(i, position)];
    entry[0] = color[3 * i];
    entry[1] = color[3 * i + 1];
    entry[2] = color[3 * i + 2];
    // The sum is computed as int before narrowing, so with length 256 position 255 wraps to 0.
    position = static_cast<uint8_t>((position + 1) % history_length);
  }
}

void PixelWiseHistory::AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) {
  if (!FrameFits(frame, &weights)) return;
  const uint8_t* color = frame_access::ColorPlane(frame).ptr();
  float* w = reinterpret_cast<float*>(weights.ptr());
  const float* T = kernel_.data();
  const float length = static_cast<float>(history_length);
  for (int y = 0; y < height; ++y) {
    // The window is clipped at the borders and the sums are not scaled for it: with radius 2 a
    // corner pixel compares 9 neighbours, an inner one 25.
    const int y0 = std::max(0, y - radius), y1 = std::min(height - 1, y + radius);
    for (int x = 0; x < width; ++x) {
      const int x0 = std::max(0, x - radius), x1 = std::min(width - 1, x + radius);
      const uint8_t* c = color + 3 * (static_cast<size_t>(y) * width + x);
      float F = 0.0f, B = 0.0f;
      for (int ny = y0; ny <= y1; ++ny) {
        for (int nx = x0; nx <= x1; ++nx) {
          const int n = ny * width + nx;
          // Reading starts at entry 0 whatever the write position, as the sum does not depend on
          // age.
          const uint8_t* f = &fgRings_[Entry(n, 0)];
          const uint8_t* b = &bgRings_[Entry(n, 0)];
          for (int j = 0; j < history_length; ++j, f += 3, b += 3) {
            // The product of the three channel factors equals exp(-(squared colour distance) /
            // sigma), so one very different channel is enough to bring it near zero.
            F += T[std::abs(c[0] - f[0])] * T[std::abs(c[1] - f[1])] * T[std::abs(c[2] - f[2])];
            B += T[std::abs(c[0] - b[0])] * T[std::abs(c[1] - b[1])] * T[std::abs(c[2] - b[2])];
          }
        }
      }
      // Equal evidence cancels to zero; a positive result favours the person.
      w[static_cast<size_t>(y) * width + x] += F / length - B / length;
    }
  }
}
