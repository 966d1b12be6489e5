// Alpha edge stabiliser.
#include "engines/EdgeStabilizer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace vmo {
namespace {

// Steadies a 0/255 alpha mask from frame to frame by overriding pixels near its outline whose
// colour barely changed. CreateEdgeStabilizerState makes the counter plane that StabilizeEdges
// updates on each call, so one state must follow one sequence of frames. For each pixel the
// counter moves first, then the band, region, alpha and colour tests decide whether the pixel is
// overridden. The 5x5 element is built once and shared by the dilation and the erosion.
const cv::Mat& element5x5() {
  static const cv::Mat e = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
  return e;
}

void require(const cv::Mat& m, cv::Size size, int type, const char* what) {
  if (m.size() != size || m.type() != type)
    throw std::invalid_argument(std::string("StabilizeEdges: ") + what + " does not fit the state");
}

}  // namespace

cv::Mat CreateEdgeStabilizerState(int width, int height) { return cv::Mat::zeros(height, width, CV_8SC1); }

void StabilizeEdges(cv::Mat& state, const cv::Mat& previousColor, const cv::Mat& currentColor,
                    const cv::Mat& previousAlpha, const cv::Mat& currentRegion, cv::Mat& currentAlpha) {
  const cv::Size size = currentColor.size();
  require(state, size, CV_8SC1, "state");
  require(previousColor, size, CV_8UC3, "previous colour");
  require(currentColor, size, CV_8UC3, "current colour");
  require(previousAlpha, size, CV_8UC1, "previous alpha");
  require(currentRegion, size, CV_32FC1, "region plane");
  require(currentAlpha, size, CV_8UC1, "current alpha");

  cv::Mat dilated, eroded, band;
  cv::dilate(currentAlpha, dilated, element5x5());
  cv::erode(currentAlpha, eroded, element5x5());
  // Nonzero only where a 5x5 neighbourhood holds differing alphas. It is computed before the loop,
  // so overrides written to currentAlpha do not shift the band.
  cv::subtract(dilated, eroded, band);

  // Row by row: a portrait frame's colour is a view into a wider canvas.
  for (int y = 0; y < size.height; ++y) {
    int8_t* counter = state.ptr<int8_t>(y);
    const uint8_t* b = band.ptr<uint8_t>(y);
    const float* region = currentRegion.ptr<float>(y);
    const uint8_t* prevA = previousAlpha.ptr<uint8_t>(y);
    uint8_t* curA = currentAlpha.ptr<uint8_t>(y);
    const uint8_t* pc = previousColor.ptr<uint8_t>(y);
    const uint8_t* cc = currentColor.ptr<uint8_t>(y);
    for (int p = 0; p < size.width; ++p) {
      // Counts the incoming alpha before any override, also for pixels outside the band. From 0,
      // five frames at 255 reach 5; from there it takes ten frames at another value to reach -5.
      counter[p] = curA[p] == 255 ? int8_t(std::min(counter[p] + 1, 5)) : int8_t(std::max(counter[p] - 1, -5));
      if (!b[p] || region[p] != 0.0f || prevA[p] == curA[p]) continue;
      const int d = std::abs(cc[3 * p] - pc[3 * p]) + std::abs(cc[3 * p + 1] - pc[3 * p + 1]) +
                    std::abs(cc[3 * p + 2] - pc[3 * p + 2]);
      // The limits differ by side while the counter is between its ends: at a difference of 30, a
      // pixel now at 255 takes back its previous value, but one now at 0 stays 0, since that side
      // needs 24 or less.
      if (d > 39) continue;
      if (counter[p] == -5) {
        curA[p] = 0;
      } else if (counter[p] == 5) {
        curA[p] = 255;
      } else if (curA[p] == 255) {
        curA[p] = prevA[p];
      } else if (curA[p] == 0 && d <= 24) {
        curA[p] = prevA[p];
      }
    }
  }
}

}  // namespace vmo
