// Buffer views and the size rules the replay cameras apply to recorded planes.
#include "cameras/DumpPlane.h"

#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/hdf5_group.h"
#include "utils/hdf5_if.h"
#include "utils/het_mem.h"

namespace vmo {

// Decides which recorded sizes a replay accepts, wraps frame buffers as matrices, and answers what
// a recording holds. The side limits are tested before the pixel product, so huge sizes cannot
// overflow the multiplication. ReadReplayImage asks for the stored size first and loads pixels
// only if it passes. OutlineRecording combines the small readers into one summary, while the
// cameras call the same helpers for each record. StepReplayLoop changes the file's current frame
// group, which later reads depend on.
bool ReplaySizeOk(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxReplaySide && height <= kMaxReplaySide &&
         width * height <= kMaxReplayPixels;
}

HetMem ReadReplayImage(const Hdf5Group& raw, const std::string& name, unsigned format) {
  int64_t w = 0, h = 0;
  if (!raw.ImageSize(name, w, h) || !ReplaySizeOk(w, h)) return HetMem();
  return raw.ReadImage(name, format);
}

// The matrix borrows the frame's memory and assumes rows without padding, since no step is passed.
// Four bytes per pixel are ambiguous, so bytesPerChannel decides: 1 gives four signed bytes, 4
// gives one float, and other values give an empty matrix.
cv::Mat ViewBuffer(const ICameraFrame::BufferRef& ref) {
  if (!ref.data || ref.width <= 0 || ref.height <= 0) return cv::Mat();
  int type = -1;
  switch (ref.bytesPerPixel) {
    case 1: type = CV_8UC1; break;
    case 2: type = CV_16SC1; break;
    case 3: type = CV_8UC3; break;
    case 4:
      if (ref.bytesPerChannel == 1) type = CV_8SC4;
      else if (ref.bytesPerChannel == 4) type = CV_32FC1;
      break;
    case 8: type = CV_32FC2; break;
    default: break;
  }
  if (type < 0) return cv::Mat();
  return cv::Mat(ref.height, ref.width, type, ref.data);
}

int CvTypeOfFormat(int format) {
  const HetMem::FormatRow* row = HetMem::FormatDesc(format);
  return row ? row->cvType : -1;
}

void StepReplayLoop(Hdf5If& file, int32_t& index, bool& forward) {
  // With records 0, 1 and 2 the loop visits 0, 1, 2, 1, 0, 1, 2: neither end is repeated. The
  // probe is asked only about index + 1 or 1, so the cast never sees a negative number.
  StepReplayIndex(index, forward, [&](int32_t n) { return file.FrameExists(static_cast<unsigned>(n)); });
  file.OpenFrame(static_cast<unsigned>(index));
}

bool CopyIfSameShape(const cv::Mat& image, cv::Mat& view) {
  if (image.empty() || view.empty() || image.size() != view.size() || image.elemSize() != view.elemSize() ||
      image.channels() != view.channels())
    return false;
  // Same bytes per element: copy the bytes (the view's signedness may differ from the file's).
  cv::Mat(image.rows, image.cols, view.type(), const_cast<uint8_t*>(image.data), image.step).copyTo(view);
  return true;
}

std::string DepthCompanionRefusal(const Hdf5Group& raw, int64_t depthWidth, int64_t depthHeight) {
  const auto size = [](int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); };
  int64_t w = 0, h = 0;
  if (raw.DataExists("B", HetMem::FMT_16SC1) && raw.ImageSize("B", w, h) && (w != depthWidth || h != depthHeight))
    return "its plane B is " + size(w, h) + ", not the " + size(depthWidth, depthHeight) + " of plane Z";
  // A (u, v) pair takes two float columns, so a 640x480 depth plane needs a UV plane of 1280x480.
  // A plane that is absent, or whose size cannot be read, is no ground for refusal.
  if (raw.DataExists("UV", HetMem::FMT_32FC1) && raw.ImageSize("UV", w, h) &&
      (w != 2 * depthWidth || h != depthHeight))
    return "its plane UV is " + size(w, h) + ", not the " + size(2 * depthWidth, depthHeight) +
           " of a (u, v) pair per pixel of plane Z";
  return {};
}

namespace {

// A number dataset of any stored element type (reading converts): its values, or nullopt when the
// name holds no numbers.
std::optional<std::vector<uint32_t>> ReplayNumbers(const Hdf5Group& group, const std::string& name) {
  for (unsigned format : {15u, 0u, 8u, 14u, 11u, 16u}) {
    if (!group.DataExists(name, format)) continue;
    std::vector<uint32_t> values;
    // The first format that matches settles the answer: a failed read ends the search. An empty
    // dataset yields an empty vector, not nullopt, so callers must check before taking the first
    // value.
    if (group.ReadData(name, values) != 0) return std::nullopt;
    return values;
  }
  return std::nullopt;
}

}  // namespace

bool IsMultiCameraRecording(const Hdf5Group& info) { return ReplayNumbers(info, "NUM_CAMERAS").has_value(); }

float RecordingVersion(const Hdf5Group& info) {
  std::vector<float> values;
  if (info.DataExists("VERSION", HetMem::FMT_32FC1) && info.ReadData("VERSION", values) == 0 && !values.empty())
    return values[0];
  return 0;
}

uint32_t StatedFrameCount(const Hdf5Group& info) {
  if (const auto count = ReplayNumbers(info, "COUNT")) return count->empty() ? 0 : count->front();
  // Some writers store the count as text; a recording without a count is no fault to report.
  std::string text;
  uint32_t value = 0;
  if (!info.DatasetExists("COUNT") || info.ReadString("COUNT", text) != 0 || text.empty()) return 0;
  // The whole text must be one number that fits 32 bits: "120" gives 120, while "120 frames" or an
  // overflowing value gives 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

const char* ReplayColourDataset(const Hdf5Group& raw, bool rgbFirst) {
  const char* const order[2] = {rgbFirst ? "RGB" : "BGR", rgbFirst ? "BGR" : "RGB"};
  for (const char* name : order)
    if (raw.DataExists(name, HetMem::FMT_8UC3)) return name;
  return nullptr;
}

// Each early return hands back what was filled so far, so a caller sees how far the reading got.
RecordingOutline OutlineRecording(Hdf5If& file) {
  RecordingOutline o;
  Hdf5Group* info = file.Info();
  if (!info) return o;
  o.multiCamera = IsMultiCameraRecording(*info);
  // Missing names are answers here: the checks before a run keep standard output for their own lines.
  if (info->DatasetExists("CAMERA")) info->ReadString("CAMERA", o.camera);
  o.version = RecordingVersion(*info);
  // The stated count is independent of the groups counted next, which stop at the first gap:
  // groups 0, 1 and 3 count as 2.
  o.statedFrames = StatedFrameCount(*info);
  while (o.frameGroups < std::numeric_limits<uint32_t>::max() && file.FrameExists(o.frameGroups)) ++o.frameGroups;
  Hdf5Group* frame0 = file.OpenFrame(0) == 0 ? file.Frame() : nullptr;
  std::unique_ptr<Hdf5Group> raw = frame0 && frame0->GroupExists("RAW") ? frame0->Group("RAW") : nullptr;
  if (raw && o.multiCamera) raw = raw->GroupExists("CAM0") ? raw->Group("CAM0") : nullptr;
  if (!raw) return o;
  // A photo recording is replayed as of version 4 whatever it says.
  const bool rgbFirst = !o.multiCamera && o.camera != "PHOTOCAM" && StoresRgbFirst(o.version);
  const char* colour = ReplayColourDataset(*raw, rgbFirst);
  if (!colour) return o;
  o.colourDataset = colour;
  if (!raw->ImageSize(colour, o.width, o.height)) return o;
  o.colourReadable = !ReadReplayImage(*raw, colour, HetMem::FMT_8UC3).empty();
  return o;
}

}  // namespace vmo
