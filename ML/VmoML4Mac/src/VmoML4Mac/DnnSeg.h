// libVmoML4Mac's class interface: set a runner up from a compiled model folder ("<name>.mlmodelc"
// holding "model.onnx") or a zip archive of one, then run predictions on the caller's buffers.
// No exception leaves these classes. A runner is used by one thread at a time.
#pragma once

#include <climits>
#include <cstddef>
#include <memory>

namespace vmo::coreml {

// Settings of one runner; the strings are read only inside Initialize and not kept.
class DnnSegInfo {
 public:
  DnnSegInfo();
  ~DnnSegInfo();

  const char* modelPath;         // model folder, or an archive: any path containing ".zip"
  const char* modelName;         // archive only: the folder "<modelName>.mlmodelc" inside it; one path component
  const char* inputTensorName;
  const char* outputTensorName;
  const char* unzipDir;          // where an archive is unpacked; null: the folder of libVmoML4Mac.so
  void* reserved;                // not read
  bool deleteUnzippedModel;      // remove the unpacked model folder once the model has loaded
  bool useExternalInputBuffer;   // Infer reads the caller's input in place; without it input is refused
};

class DnnSegImpl;

class DnnSeg {
 public:
  DnnSeg();
  ~DnnSeg();
  DnnSeg(const DnnSeg&) = delete;
  DnnSeg& operator=(const DnnSeg&) = delete;

  bool IsSupported();
  // Sets the runner up (replacing an earlier set-up); true when it is ready afterwards. A model
  // whose graph gives its output another shape than the file declares is refused here where the
  // shapes can be worked out from the declared input, and at each Infer otherwise. An archive
  // unpacks only its "<modelName>.mlmodelc/" folder, through a temporary folder beside it, and is
  // refused whole (leaving the unpack folder as it was) when an entry is hostile or passes the caps
  // in ModelArchive.h; the archive and "model.onnx" must be regular files.
  bool Initialize(const DnnSegInfo* info);
  void Destroy();
  bool IsReady();

  // Model geometry: input W and H, and the output's first dimension; 0 while not ready.
  int getInputWidth();
  int getInputHeight();
  int getNumClasses();
  // The current input (with external buffers: the latest `in` given to Infer); null without one.
  void* getInput();
  // The latest prediction's values as the model declares them (32-bit or 64-bit floats); valid until
  // the next Infer or Destroy; null without a prediction.
  void* getOutput();

  // One prediction. `in`: null to predict again on the current input, else C*H*W packed planar
  // 32-bit floats (element (c, y, x) at c*H*W + y*W + x), read in place and kept until the next
  // Infer that gives another. `bytesPerRow` is not used. `out`: null, or room for as many 32-bit
  // floats as the output has elements (classes x the further dimensions, as declared; where the
  // model leaves them open, the input's H x W). Nothing is written to `out` unless the output
  // came out with exactly that many elements in the declared shape.
  // Returns 0 done, -1 not ready, -2 input refused, -3 no output (also an output that did not come
  // out as declared), -4 output not convertible.
  int Infer(void* in, int bytesPerRow, void* out);

 private:
  std::unique_ptr<DnnSegImpl> impl_;
};

// Size of the buffers the directory functions write into. A path of this many bytes or more is
// not written; the path's bytes are copied without a terminator, so callers zero-fill the buffer.
constexpr size_t kVelmoraDirectoryBufferSize = PATH_MAX;

// $TMPDIR (else "/tmp") with a trailing "/". Null does nothing.
void getVelmoraTempDirectory(char* dst);
// $XDG_STATE_HOME (else ~/.local/state) + "/" + the host program's name + "/logs". Null does nothing.
void getVelmoraLogDirectory(char* dst);

}  // namespace vmo::coreml
