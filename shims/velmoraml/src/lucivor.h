// Person segmentation engine: a BGR picture in, the person's soft alpha matte (0..255) out.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace cv {
class Mat;
}

namespace vmo::ml {

// What the engine trades between speed and quality.
//  0 default: general model (256x256 input), matte scaled bilinearly to the caller's size.
//  1 fast:    landscape model (144x256 input, about half the work); made for landscape pictures
//             such as camera frames, less exact on portraits.
//  2:         the same as 0.
//  3 quality: general model, then the matte's edges are pulled onto the picture's own edges by
//             a guided filter at up to 640 pixels wide, which sharpens hair and shoulders.
enum LucivorMode : int {
  LUCIVOR_MODE_DEFAULT = 0,
  LUCIVOR_MODE_FAST = 1,
  LUCIVOR_MODE_DEFAULT_2 = 2,
  LUCIVOR_MODE_QUALITY = 3,
};

class Lucivor {
public:
  // An engine for pictures of width x height (both at least 1). `options` may be null. Keys:
  //   "model_dir": folder of the model files (default: share/tessivo/models beside the library).
  // Both models are loaded and checked here, so a mode switch never stalls a frame: a missing,
  // cut-off or altered model file raises std::runtime_error naming the file. For pictures up to
  // 640x480 the network runs on the calling thread, for larger ones on the task pool too.
  Lucivor(int width, int height, const std::map<std::string, std::string>* options = nullptr);
  ~Lucivor();
  Lucivor(const Lucivor&) = delete;
  Lucivor& operator=(const Lucivor&) = delete;

  // `picture`: 8-bit BGR. `alpha`: when empty it is made at the picture's size; otherwise it
  // keeps its size and the matte covers the picture's top-left region of that size (so columns
  // a caller padded on the right are left out). Returns 0; raises std::invalid_argument for a
  // picture that is not 8-bit BGR or is too large, and the model's errors otherwise.
  int Run(const cv::Mat& picture, cv::Mat& alpha);

  // Modes outside 0..3 fall back to 0. Both return 0.
  int SetMode(LucivorMode mode);
  int GetMode(LucivorMode& mode) const;

  // Milliseconds per Run, averaged over the last 30 runs; 0 before the first.
  float GetAvgExecutionTime() const;

  // True: the engine runs on the processor alone and needs nothing beyond it.
  static bool CheckHardwareSupport();

private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vmo::ml
