// Buffer views and the size rules the replay cameras apply to recorded planes.
#include "DumpPlane.h"

#include "utils/hdf5_group.h"
#include "utils/hdf5_if.h"
#include "utils/het_mem.h"

namespace vmo {

bool ReplaySizeOk(int64_t width, int64_t height) {
  // Both sides are bounded before they are multiplied, so the product cannot overflow. The pixel
  // limit binds separately: 16384 x 4096 just passes, 16384 x 8192 does not.
  return width > 0 && height > 0 && width <= kMaxReplaySide && height <= kMaxReplaySide &&
         width * height <= kMaxReplayPixels;
}

HetMem ReadReplayImage(const Hdf5Group& raw, const std::string& name, unsigned format) {
  int64_t w = 0, h = 0;
  if (!raw.ImageSize(name, w, h) || !ReplaySizeOk(w, h)) return HetMem();
  return raw.ReadImage(name, format);
}

cv::Mat ViewBuffer(const ICameraFrame::BufferRef& ref) {
  if (!ref.data || ref.width <= 0 || ref.height <= 0) return cv::Mat();
  int type = -1;
  switch (ref.bytesPerPixel) {
    case 1: type = CV_8UC1; break;
    case 2: type = CV_16SC1; break;
    case 3: type = CV_8UC3; break;
    case 4:
      // Four bytes may be four one-byte channels or one float, so the channel size decides; other
      // splits keep type -1 and give an empty matrix.
      if (ref.bytesPerChannel == 1) type = CV_8SC4;
      else if (ref.bytesPerChannel == 4) type = CV_32FC1;
      break;
    case 8: type = CV_32FC2; break;
    default: break;
  }
  if (type < 0) return cv::Mat();
  // The matrix borrows the frame's memory without owning it, so the frame must outlive the view.
  return cv::Mat(ref.height, ref.width, type, ref.data);
}

int CvTypeOfFormat(int format) {
  const HetMem::FormatRow* row = HetMem::FormatDesc(format);
  return row ? row->cvType : -1;
}

void StepReplayLoop(Hdf5If& file, int32_t& index, bool& forward) {
  StepReplayIndex(index, forward, [&](int32_t n) { return file.FrameExists(static_cast<unsigned>(n)); });
  file.OpenFrame(static_cast<unsigned>(index));
}

// The shape check also keeps copyTo from reallocating: with equal size and type it writes into the
// view's existing memory, which is the frame buffer itself.
bool CopyIfSameShape(const cv::Mat& image, cv::Mat& view) {
  if (image.empty() || view.empty() || image.size() != view.size() || image.elemSize() != view.elemSize() ||
      image.channels() != view.channels())
    return false;
  // Same bytes per element: copy the bytes (the view's signedness may differ from the file's).
  cv::Mat(image.rows, image.cols, view.type(), const_cast<uint8_t*>(image.data), image.step).copyTo(view);
  return true;
}

}  // namespace vmo
