// DumpCamera: reads a recording's information datasets and frame 0, then replays the frames in a
// forward-backward loop, filling each plane the frame class has.
#include "cameras/DumpCamera.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <memory>

#include "utils/het_mem.h"
#include "vmolog.h"

using vmo::HetMem;
using vmo::ICameraFrame;

namespace {

// Replays a recorded file as if it were a live camera. Open has ReadInfo take the camera text,
// calibration and frame 0's planes, then refuses a recording whose sizes or depth planes cannot
// serve. After that, each update fetches one record through Record, fills the frame's buffers from
// it and steps the index. The list planes_ and the dataset name colourDataset_ are settled at open
// and steer every later read; a record's planes run parallel to planes_, so the two must keep the
// same order and length.
vmo::logapi::Logger gDumpCameraLog("DumpCamera");

// The family of a camera-type text; -1 for a text the replay does not know. "DS5" replays with
// the Ds5 engine's family.
int FamilyOf(const std::string& text) {
  // The match is exact and case-sensitive. CAMSOURCE and VENDORCAM share family 7, so code that
  // must tell them apart has to compare the text.
  static const struct {
    const char* text;
    int family;
  } kTable[] = {{"IVCAM", 1},     {"KINECT", 0},    {"MORA", 2},     {"AQUIFI", 6},   {"DSCAM", 4},
                {"DS5", 12},      {"MANTIS", 5},    {"CAMSOURCE", 7}, {"VENDORCAM", 7}, {"PHOTOCAM", 8},
                {"PGRS", 10},     {"DS415", 14},    {"PGMS", 11}};
  for (const auto& row : kTable)
    if (text == row.text) return row.family;
  return -1;
}

// A float read from a file as a picture side: whole, finite and within the replay's limits.
bool SideFromFloat(float value, int32_t& side) {
  // The range is checked before the cast because converting a NaN or an out-of-range float to an
  // integer is undefined. A fraction is cut off: 640.7 gives 640.
  if (!std::isfinite(value) || value < 1.0f || value > static_cast<float>(vmo::kMaxReplaySide)) return false;
  side = static_cast<int32_t>(value);
  return true;
}

}  // namespace

DumpCamera::DumpCamera() = default;
DumpCamera::~DumpCamera() = default;

// The destructor is private, so the object must live on the heap and is released only through
// here; no member may be touched afterwards.
void DumpCamera::Destroy() { delete this; }

int DumpCamera::Open(const char* path, int /*width*/, int /*height*/, bool forceColor,
                     vmo::ReplayRecord* /*replayRecord*/) {
  if (!path || file_.Open(path, vmo::Hdf5If::MODE_READ, 9) != 0) return -1;
  // Set before ReadInfo, which uses it to choose the camera text.
  forceColor_ = forceColor;
  ReadInfo();
  family_ = FamilyOf(cameraText_);
  if (family_ < 0) {
    // Restored to 0 so that getFamily does not answer -1 after a refused open.
    family_ = 0;
    return -1;
  }
  // These values replace whatever focal lengths ReadInfo took from the file, so this chain has to
  // follow it. Cameras not named here keep the file's values, or 0 where the file gave none.
  if (cameraText_ == "IVCAM" && version_ <= 2.0f) {
    colorFx_ = 880, colorFy_ = 989, depthFx_ = 440, depthFy_ = 461;
  } else if (cameraText_ == "KINECT") {
    colorFx_ = colorFy_ = depthFx_ = depthFy_ = 600;
  } else if (cameraText_ == "MORA") {
    colorFx_ = colorFy_ = 570, depthFx_ = depthFy_ = 500;
  } else if (cameraText_ == "PHOTOCAM") {
    version_ = 4.0f;
  }
  // An engine sizes its frames from these answers: a recording without a usable colour plane in
  // frame 0 cannot be replayed.
  if (!sizesOk_) {
    VMOLOG(gDumpCameraLog, 4, "Recording has no usable colour plane in its first frame: " << path);
    return -1;
  }
  // Likewise a depth family's engine and the depth planes: refused here, not failed in every frame.
  if (family_ != 7 && family_ != 8) {
    const std::string refusal = DepthPlanesRefusal();
    if (!refusal.empty()) {
      VMOLOG(gDumpCameraLog, 4, "Recording of a " << cameraText_ << " camera cannot be replayed: " << refusal << ": " << path);
      return -1;
    }
  }
  recordIndex_ = 0;
  // Has to come after ReadInfo, because it records frame 0 as the open group.
  ForgetRecords();
  enabled_ = true;
  calibrated_ = true;
  return 0;
}

void DumpCamera::ForgetRecords() {
  records_.clear();
  exists_.clear();
  cachedBytes_ = 0;
  openIndex_ = 0;  // ReadInfo left frame 0 open
}

std::string DumpCamera::DepthPlanesRefusal() const {
  if (depthWidth_ < 1 || depthHeight_ < 1) return "its first frame has no plane Z of 16-bit depth (CV_16SC1)";
  return companionRefusal_;
}

void DumpCamera::ReadInfo() {
  // Without an information group the camera text stays empty on a first open; FamilyOf then
  // answers -1 and Open refuses the file.
  if (vmo::Hdf5Group* info = file_.Info()) {
    frameCount_ = vmo::StatedFrameCount(*info);
    if (info->DatasetExists("CAMERA")) info->ReadString("CAMERA", cameraText_);
    // Forcing colour changes the text itself, so the later comparisons skip the depth planes and
    // the family becomes 7. A photo recording already is colour only and keeps its own text.
    if (forceColor_ && cameraText_ != "PHOTOCAM") cameraText_ = "CAMSOURCE";
    std::vector<float> values;
    version_ = vmo::RecordingVersion(*info);
    if (cameraText_ == "IVCAM") {
      // An IVCAM recording older than version 4 is reported as hardware "1.0" without asking the
      // file.
      if (version_ >= 4.0f) {
        std::string hw;
        if (info->DatasetExists("HARDWARE_VERSION") && info->ReadString("HARDWARE_VERSION", hw) == 0)
          hardwareVersion_ = hw;
      } else {
        hardwareVersion_ = "1.0";
      }
    }
    // Both fx and fy are needed; a dataset with fewer than two values leaves the members as they
    // were.
    if (info->DataExists("FOCAL_LENGTH_COLOR", HetMem::FMT_32FC1) && info->ReadData("FOCAL_LENGTH_COLOR", values) == 0 &&
        values.size() >= 2)
      colorFx_ = values[0], colorFy_ = values[1];
    if (info->DataExists("FOCAL_LENGTH_DEPTH", HetMem::FMT_32FC1) && info->ReadData("FOCAL_LENGTH_DEPTH", values) == 0 &&
        values.size() >= 2)
      depthFx_ = values[0], depthFy_ = values[1];
    if (info->DataExists("BASE_LINE", HetMem::FMT_32FC1) && info->ReadData("BASE_LINE", values) == 0 && !values.empty())
      baseLine_ = values[0];
  }

  planes_.clear();
  sizesOk_ = false;
  depthWidth_ = depthHeight_ = -1;
  companionRefusal_.clear();
  // If frame 0 or its "RAW" group is missing, planes_ stays empty, sizesOk_ stays false and Open
  // refuses the recording.
  vmo::Hdf5Group* frame0 = file_.OpenFrame(0) == 0 ? file_.Frame() : nullptr;
  std::unique_ptr<vmo::Hdf5Group> raw = frame0 && frame0->GroupExists("RAW") ? frame0->Group("RAW") : nullptr;
  colourDataset_.clear();
  if (raw) {
    // The dataset read in every frame, so a recording that opens has its colour in each of them.
    // A photo recording is replayed as of version 4 whatever it says.
    const bool rgbFirst = cameraText_ != "PHOTOCAM" && vmo::StoresRgbFirst(version_);
    // The plane is named "BGR" even when the dataset is "RGB"; ReadRecord swaps the channels. It
    // must be pushed first, since the size check below looks for it at the front of planes_.
    if (const char* name = vmo::ReplayColourDataset(*raw, rgbFirst)) {
      HetMem image = raw->ReadImage(name, HetMem::FMT_8UC3);
      if (!image.empty()) {
        colorWidth_ = image.width();
        colorHeight_ = image.height();
        colourDataset_ = name;
        planes_.push_back({"BGR", ICameraFrame::BUFFER_BGR, HetMem::FMT_8UC3});
      }
    }
    if (cameraText_ != "CAMSOURCE" && cameraText_ != "PHOTOCAM") {
      const vmo::DumpPlane depthPlanes[] = {{"BGR_SLAVE", ICameraFrame::BUFFER_BGR_SLAVE, HetMem::FMT_8UC3},
                                            {"Z", ICameraFrame::BUFFER_Z, HetMem::FMT_16SC1},
                                            {"B", ICameraFrame::BUFFER_B, HetMem::FMT_16SC1},
                                            {"UV", ICameraFrame::BUFFER_UV, HetMem::FMT_32FC1}};
      for (const vmo::DumpPlane& p : depthPlanes) {
        // The other planes are only checked for presence and format; Z is also read here because
        // its size becomes the depth size.
        if (!raw->DataExists(p.name, static_cast<unsigned>(p.format))) continue;
        if (p.name == "Z") {
          HetMem z = raw->ReadImage("Z", HetMem::FMT_16SC1);
          // An unreadable Z leaves the depth size at -1, which DepthPlanesRefusal later turns into
          // a refusal.
          if (z.empty()) continue;
          depthWidth_ = z.width();
          depthHeight_ = z.height();
        }
        planes_.push_back(p);
      }
      if (depthWidth_ > 0) companionRefusal_ = vmo::DepthCompanionRefusal(*raw, depthWidth_, depthHeight_);
      if (cameraText_ == "KINECT") {
        for (const char* name : {"X", "Y"})
          if (raw->DataExists(name, HetMem::FMT_16SC1))
            planes_.push_back({name, name[0] == 'X' ? ICameraFrame::BUFFER_X : ICameraFrame::BUFFER_Y,
                               HetMem::FMT_16SC1});
      }
    }
  }

  reportedColorWidth_ = actualColorWidth_ = colorWidth_;
  reportedColorHeight_ = actualColorHeight_ = colorHeight_;
  bool maxSizeOk = true;
  // MAX_SIZE overrides frame 0's colour size. With a 640x480 picture in frame 0 and MAX_SIZE 1280,
  // 720, the camera reports 1280x720. A dataset that is present but unusable fails the open
  // instead of falling back to frame 0.
  if (vmo::Hdf5Group* info = file_.Info(); info && info->DataExists("MAX_SIZE", HetMem::FMT_32FC1)) {
    std::vector<float> maxSize;
    int32_t w = 0, h = 0;
    maxSizeOk = info->ReadData("MAX_SIZE", maxSize) == 0 && maxSize.size() >= 2 && SideFromFloat(maxSize[0], w) &&
                SideFromFloat(maxSize[1], h);
    if (maxSizeOk) {
      colorWidth_ = reportedColorWidth_ = actualColorWidth_ = w;
      colorHeight_ = reportedColorHeight_ = actualColorHeight_ = h;
    }
  }
  // A depth width of -1 means no depth and passes, so colour-only recordings are accepted.
  const bool depthOk = depthWidth_ < 0 || vmo::ReplaySizeOk(depthWidth_, depthHeight_);
  sizesOk_ = !planes_.empty() && planes_.front().name == "BGR" && maxSizeOk && depthOk &&
             vmo::ReplaySizeOk(colorWidth_, colorHeight_);
}

void DumpCamera::ReadRecord(RecordedFrame& record) {
  // The record may be uncached_ with an earlier frame still in it or moved out of it, so it is
  // reset first.
  record = RecordedFrame{};
  record.planes.resize(planes_.size());
  vmo::Hdf5Group* group = file_.Frame();
  std::unique_ptr<vmo::Hdf5Group> raw = group && group->GroupExists("RAW") ? group->Group("RAW") : nullptr;
  // The record's raw flag stays false, and update then leaves all the frame's buffers alone.
  if (!raw) return;
  record.raw = true;
  for (size_t i = 0; i < planes_.size(); ++i) {
    const vmo::DumpPlane& p = planes_[i];
    RecordedPlane& plane = record.planes[i];
    if (p.name == "BGR" && colourDataset_ == "RGB") {
      // The colour dataset chosen at open; "RGB" holds red-green-blue order.
      if (!raw->DataExists(colourDataset_, HetMem::FMT_8UC3)) continue;
      HetMem image = vmo::ReadReplayImage(*raw, colourDataset_, HetMem::FMT_8UC3);
      // cvtColor allocates pixels of its own, so the image it reads from need not be kept.
      if (!image.empty()) cv::cvtColor(image.Mat(), plane.pixels, cv::COLOR_RGB2BGR);
    } else if (p.name == "BGR") {
      if (!raw->DataExists(colourDataset_, HetMem::FMT_8UC3)) continue;
      plane.image = vmo::ReadReplayImage(*raw, colourDataset_, HetMem::FMT_8UC3);
      // Here pixels may only view the image's memory, which is why the image is stored beside it
      // in the same plane.
      if (!plane.image.empty()) plane.pixels = plane.image.Mat();
    } else {
      if (!raw->DataExists(p.name, static_cast<unsigned>(p.format))) continue;
      plane.image = vmo::ReadReplayImage(*raw, p.name, static_cast<unsigned>(p.format));
      if (!plane.image.empty()) plane.pixels = plane.image.Mat();
    }
    // Set even when the read gave nothing: update clears the buffer of a present but empty plane,
    // and skips a plane that is not present.
    plane.present = true;
    // A 640x480 BGR picture counts 921,600 bytes; an empty one counts 0.
    record.bytes += plane.pixels.total() * plane.pixels.elemSize();
  }
  if (cameraText_ != "CAMSOURCE" && raw->DataExists("MODE", HetMem::FMT_8UC1)) {
    HetMem m = raw->ReadImage("MODE", HetMem::FMT_8UC1);
    if (!m.empty()) record.mode = *m.ptr();
  }
}

// The reference holds only until the next call, which may overwrite uncached_ or move the elements
// of records_ by resizing it.
const DumpCamera::RecordedFrame& DumpCamera::Record(int32_t index) {
  const size_t at = static_cast<size_t>(index);
  if (at < records_.size() && records_[at].read) return records_[at];
  if (openIndex_ != index) {
    file_.OpenFrame(static_cast<unsigned>(index));
    openIndex_ = index;
  }
  ReadRecord(uncached_);
  uncached_.read = true;
  // Kept while the recording's pictures fit the budget; a longer one is read again each time.
  if (cachedBytes_ + uncached_.bytes > kReplayCacheBytes) return uncached_;
  // Slots skipped by the resize have read == false and are filled when their index comes up. The
  // budget is 268,435,456 bytes, room for 97 colour-only pictures of 1280x720.
  if (at >= records_.size()) records_.resize(at + 1);
  cachedBytes_ += uncached_.bytes;
  records_[at] = std::move(uncached_);
  return records_[at];
}

bool DumpCamera::RecordExists(int32_t index) {
  const size_t at = static_cast<size_t>(index);
  // The index must not be negative: the cast would turn it into a huge size. Each answer is
  // remembered, so the loop asks the file about an index once.
  if (at >= exists_.size()) exists_.resize(at + 1, kExistsUnknown);
  if (exists_[at] == kExistsUnknown) exists_[at] = file_.FrameExists(static_cast<unsigned>(index)) ? kExistsYes : kExistsNo;
  return exists_[at] == kExistsYes;
}

int DumpCamera::update(ICameraFrame* frame) {
  if (!frame || !enabled_) return 0;
  const RecordedFrame& record = Record(recordIndex_);
  for (size_t i = 0; record.raw && i < planes_.size(); ++i) {
    const vmo::DumpPlane& p = planes_[i];
    const RecordedPlane& plane = record.planes[i];
    const ICameraFrame::BufferRef ref = frame->GetBufferRef(static_cast<ICameraFrame::BufferType>(p.bufferType));
    // No data means this frame class has no such buffer.
    if (!ref.data || !plane.present) continue;
    // The view shares the frame's memory, so writing to it fills the frame directly.
    cv::Mat view = vmo::ViewBuffer(ref);
    const cv::Mat& pixels = plane.pixels;
    // Both the copy and the resize cover the whole buffer; anything else leaves it 0.
    if (vmo::CopyIfSameShape(pixels, view)) {
      actualColorWidth_ = colorWidth_;
      actualColorHeight_ = colorHeight_;
    } else if (p.name == "BGR" && !pixels.empty() && !view.empty() && pixels.type() == view.type()) {
      actualColorWidth_ = pixels.cols;
      actualColorHeight_ = pixels.rows;
      // The destination already has the requested size and the source's type, so OpenCV writes
      // into the frame's buffer instead of allocating a new one.
      cv::resize(pixels, view, view.size(), 0, 0, cv::INTER_LINEAR);
    } else {
      // A plane of another size than the frame's (or unreadable) is not copied: the buffer stays 0.
      for (int row = 0; row < view.rows; ++row) std::memset(view.ptr(row), 0, view.cols * view.elemSize());
      actualColorWidth_ = colorWidth_;
      actualColorHeight_ = colorHeight_;
    }
    if (p.name == "B") frame->SetProperty(ICameraFrame::PROP_HAS_B, 1);
    if (p.name == "BGR_SLAVE") frame->SetProperty(ICameraFrame::PROP_HAS_BGR_SLAVE, 1);
  }
  frame->SetProperty(ICameraFrame::PROP_MODE, record.mode);
  // The frame group is opened when a record is first read, not at every step.
  vmo::StepReplayIndex(recordIndex_, forward_, [this](int32_t n) { return RecordExists(n); });
  // Counts delivered frames, not recording positions: the first update reports 1, and the number
  // keeps rising while the replay runs backward.
  ++delivered_;
  frame->SetProperty(ICameraFrame::PROP_FRAME_INDEX, delivered_);
  return 0;
}

// Restarts the loop at frame 0 going forward. Cached records stay, since the file is the same;
// openIndex_ is set along with the reopened group so that Record does not mistake which one is
// open.
void DumpCamera::ResetFrameIndex() {
  forward_ = true;
  recordIndex_ = 0;
  delivered_ = 0;
  if (enabled_) {
    file_.OpenFrame(0);
    openIndex_ = 0;
  }
}

int DumpCamera::getName(wchar_t* /*buffer*/, int /*length*/) { return -1; }

// Depth and colour coordinates are treated as identical and z is ignored: (10, 20) gives u=10,
// v=20.
int DumpCamera::getUV(short x, short y, short /*z*/, int& u, int& v) {
  if (!enabled_) return -1;
  u = x;
  v = y;
  return 0;
}

// Both pointers are required; on -1 nothing is written.
int DumpCamera::getFocalLength_Depth(float* fx, float* fy) {
  if (!enabled_ || !calibrated_ || !fx || !fy) return -1;
  *fx = depthFx_;
  *fy = depthFy_;
  return 0;
}

int DumpCamera::getFocalLength_Color(float* fx, float* fy) {
  if (!enabled_ || !calibrated_ || !fx || !fy) return -1;
  *fx = colorFx_;
  *fy = colorFy_;
  return 0;
}
