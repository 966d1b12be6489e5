// ZEncodeFrame: crop or resize to the requested size, then the key-colour encoder with a 16-pixel marker.
#include "ZEncodeFrame.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>

#include "Chromakey.h"
#include "frames/VmoFrame.h"
#include "vmolog.h"

namespace vmo {
namespace {
vmo::logapi::Logger gZEncodeLog("velmora_api");
constexpr int kMarkerSize = 16;
}  // namespace

int ZEncodeFrame(const Chromakey& key, const Frame& frame, cv::Size engineOutput, uint8_t* y, uint8_t* u,
                 uint8_t* v, int width, int height) {
  const int W = engineOutput.width, H = engineOutput.height;
  // One side being too large is enough to refuse. Past this check W >= width and H >= height, so
  // the crop offsets below cannot be negative.
  if (W < width || H < height) {
    std::printf("%s ERROR: %s:%d:%s() You are trying to z encode larger size than native resolution\n", "UNDEFINED",
                __FILE_NAME__, __LINE__, "vmo_extractor_zencode_frame");
    std::fflush(stdout);
    return -1;
  }
  const cv::Mat& color = frame.colorOut.Mat();
  const cv::Mat& alpha = frame.alphaOut.Mat();
  if (color.type() != CV_8UC3 || alpha.type() != CV_8UC1 || color.size() != engineOutput ||
      alpha.size() != engineOutput) {
    VMOLOG(gZEncodeLog, 4, "Key-colour encoding refused: the frame's output planes are not " << W << "x" << H);
    return -1;
  }
  if (width <= 0 || height <= 0) {
    VMOLOG(gZEncodeLog, 4, "Key-colour encoding refused: size " << width << "x" << height);
    return -1;
  }
  // These copies are headers that share the frame's pixels. The resize needs another size, so it
  // allocates new buffers and leaves the frame's planes unchanged.
  cv::Mat c = color, a = alpha;
  if (W > width || H > height) {
    // Equal ratios divide to the same double, so the exact comparison holds: from 1280x720,
    // 640x360 is resized, while 640x480 is cut out at x 320, y 120.
    if (static_cast<double>(width) / height != static_cast<double>(W) / H) {
      const cv::Rect centre((W - width) / 2, (H - height) / 2, width, height);
      // Both crops are views into the frame, so their rows stay W pixels apart in memory.
      c = color(centre);
      a = alpha(centre);
    } else {
      cv::resize(color, c, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
      cv::resize(alpha, a, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    }
  }
  return key.run(c, y, u, v, a, kMarkerSize, width, height) ? 0 : -1;
}

}  // namespace vmo
