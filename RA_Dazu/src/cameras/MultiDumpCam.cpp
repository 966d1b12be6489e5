// vmo::MultiDumpCam: reads one camera's calibration and planes from a multi-camera recording; per
// record it copies the planes of matching size, maps depth to colour coordinates and paints labels.
#include "cameras/MultiDumpCam.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "utils/het_mem.h"
#include "vmolog.h"

namespace vmo {

namespace {

// Replays one camera of a multi-camera recording. Open calls ReadInfo, which loads the calibration
// and uses frame 0 to choose the planes and sizes; update relies on both. Each update reads the
// file's current frame group through PlaneImage, copies matching planes into the caller's frame,
// derives the UV map and label colours, and then steps to the next record. The record index,
// direction and open frame group must move together, because the cache is keyed by the index while
// the reads use the open group.
vmo::logapi::Logger gMultiDumpLog("MultiDumpCam");

// The match is exact and case-sensitive. Unknown text gives -1 because 0 is itself a family, that
// of "KINECT".
int MultiDumpFamilyOf(const std::string& text) {
  static const struct {
    const char* text;
    int family;
  } kTable[] = {{"IVCAM", 1}, {"KINECT", 0}, {"DSCAM", 4},  {"DS5", 12},
                {"PGRS", 10}, {"PGMS", 11},  {"DS415", 14}, {"SYNTHCAM", 16}};
  for (const auto& row : kTable)
    if (text == row.text) return row.family;
  return -1;
}

// Families whose depth is mapped to colour coordinates on replay.
bool MapsUv(int family) { return family == 4 || family == 10 || family == 11 || family == 14 || family == 16; }

// Up to `n` values of a double dataset into `out`; false when it is not there.
bool ReadDoubles(const Hdf5Group& group, const std::string& name, double* out, size_t n) {
  std::vector<double> values;
  if (!group.DataExists(name, 16u) || group.ReadData(name, values) != 0) return false;
  // A short dataset replaces only the leading entries and still counts as read; the remaining
  // entries keep what the caller put there.
  std::copy_n(values.begin(), std::min(values.size(), n), out);
  return true;
}

}  // namespace

// The label value is the index, and DrawLabels writes the three bytes in the order given here.
// Reordering the entries recolours existing recordings.
const uint8_t MultiDumpCam::kLabelPalette[kLabelColours][3] = {
    {0, 0, 0},       {255, 106, 0},   {255, 0, 0},     {255, 178, 127}, {255, 127, 127}, {182, 255, 0},
    {218, 255, 127}, {255, 216, 0},   {255, 233, 127}, {0, 148, 255},   {72, 0, 255},    {48, 48, 48},
    {76, 255, 0},    {0, 255, 33},    {0, 255, 255},   {0, 255, 144},   {178, 0, 255},   {127, 116, 63},
    {127, 63, 63},   {127, 201, 255}, {127, 255, 255}, {165, 255, 127}, {127, 255, 197}, {214, 127, 255},
    {161, 127, 255}, {107, 63, 127},  {63, 73, 127},   {63, 127, 127},  {109, 127, 63},  {255, 127, 237},
    {127, 63, 118},  {0, 74, 127},    {255, 0, 110},   {0, 127, 70},    {127, 0, 0},     {33, 0, 127},
    {127, 0, 55},    {38, 127, 0},    {127, 51, 0},    {64, 64, 64},    {73, 73, 73},    {63, 0, 63},
    {191, 168, 247}, {192, 192, 192}, {127, 63, 63},   {127, 116, 63}};

MultiDumpCam::MultiDumpCam() = default;
MultiDumpCam::~MultiDumpCam() = default;

// The destructor is private, so an instance must come from new and end here. No member may be used
// after this call.
void MultiDumpCam::Destroy() { delete this; }

int MultiDumpCam::Open(const char* path, const std::string& cameraName) {
  cameraName_ = cameraName;
  if (!path || file_.Open(path, Hdf5If::MODE_READ, 9) != 0) return -1;
  Hdf5Group* info = file_.Info();
  if (!info || !IsMultiCameraRecording(*info)) return -1;
  ReadInfo();
  // This must follow ReadInfo, which fills cameraText_.
  family_ = MultiDumpFamilyOf(cameraText_);
  if (family_ < 0) {
    // Keeps getFamily from reporting -1 after a refused open.
    family_ = 0;
    return -1;
  }
  // These values replace any recorded intrinsics for this camera type. The centres need the plane
  // sizes, so the block has to come after ReadInfo: a 640x480 depth plane gives a centre of (320,
  // 240).
  if (cameraText_ == "KINECT") {
    colorFx_ = colorFy_ = 600;
    colorCx_ = colorWidth_ / 2.0f;
    colorCy_ = colorHeight_ / 2.0f;
    depthFx_ = depthFy_ = 600;
    depthCx_ = depthWidth_ / 2.0f;
    depthCy_ = depthHeight_ / 2.0f;
  }
  if (!sizesOk_) {
    VMOLOG(gMultiDumpLog, 4, "Recording has no usable planes for " << cameraName_ << " in its first frame: " << path);
    return -1;
  }
  // Refused here rather than failed in every frame.
  if (!companionRefusal_.empty()) {
    VMOLOG(gMultiDumpLog, 4, "Recording of a " << cameraText_ << " camera cannot be replayed: in camera " << cameraName_
                                               << ", " << companionRefusal_ << ": " << path);
    return -1;
  }
  return 0;
}

void MultiDumpCam::ReadInfo() {
  Hdf5Group* info = file_.Info();
  if (!info) return;
  if (info->DatasetExists("CAMERA")) info->ReadString("CAMERA", cameraText_);
  std::string hw;
  if (info->DatasetExists("HARDWARE_VERSION") && info->ReadString("HARDWARE_VERSION", hw) == 0) hardwareVersion_ = hw;
  // Without this group the calibration members keep their defaults, and the serial number and
  // extrinsics getters find nothing to read.
  cameraGroup_ = info->GroupExists(cameraName_) ? info->Group(cameraName_) : nullptr;
  if (cameraGroup_) {
    float intrinsics[4];
    std::vector<float> values;
    // The four values are fx, fy, cx, cy. A shorter dataset is ignored as a whole, so the
    // intrinsics are never a mix of old and new values.
    if (cameraGroup_->DataExists("INTRINSICS_COLOR", HetMem::FMT_32FC1) &&
        cameraGroup_->ReadData("INTRINSICS_COLOR", values) == 0 && values.size() >= 4) {
      std::copy_n(values.begin(), 4, intrinsics);
      colorFx_ = intrinsics[0], colorFy_ = intrinsics[1], colorCx_ = intrinsics[2], colorCy_ = intrinsics[3];
    }
    if (cameraGroup_->DataExists("INTRINSICS_DEPTH", HetMem::FMT_32FC1) &&
        cameraGroup_->ReadData("INTRINSICS_DEPTH", values) == 0 && values.size() >= 4) {
      std::copy_n(values.begin(), 4, intrinsics);
      depthFx_ = intrinsics[0], depthFy_ = intrinsics[1], depthCx_ = intrinsics[2], depthCy_ = intrinsics[3];
    }
    // Nine identity entries followed by three zeros. They are set before the read so that a
    // dataset of fewer than 12 values leaves the identity in the rest.
    colorCorrection_ = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    if (cameraGroup_->DataExists("COLOR_CORRECTION_MATRIX", HetMem::FMT_32FC1) &&
        cameraGroup_->ReadData("COLOR_CORRECTION_MATRIX", values) == 0)
      std::copy_n(values.begin(), std::min<size_t>(values.size(), 12), colorCorrection_.begin());
  }
  // A recording without a pose has the colour camera where the depth camera is: identity
  // rotation, no translation (all zeros would project every point to 0 / 0).
  std::fill(std::begin(translation_), std::end(translation_), 0.0);
  std::fill(std::begin(rotation_), std::end(rotation_), 0.0);
  rotation_[0] = rotation_[4] = rotation_[8] = 1.0;
  // The result is ignored on purpose: a missing translation or rotation leaves the default set
  // above, independently of the other.
  GetColorExtrinsics(rotation_, translation_);
  std::vector<float> baseLine;
  if (info->DataExists("BASE_LINE", HetMem::FMT_32FC1) && info->ReadData("BASE_LINE", baseLine) == 0 &&
      !baseLine.empty())
    baseLine_ = baseLine[0];

  planes_.clear();
  companionRefusal_.clear();
  // Frame 0 alone fixes the plane list; a plane that first appears in a later record is not
  // replayed.
  Hdf5Group* frame0 = file_.OpenFrame(0) == 0 ? file_.Frame() : nullptr;
  std::unique_ptr<Hdf5Group> raw = frame0 && frame0->GroupExists("RAW") ? frame0->Group("RAW") : nullptr;
  std::unique_ptr<Hdf5Group> cam = raw && raw->GroupExists(cameraName_) ? raw->Group(cameraName_) : nullptr;
  bool sizesOk = true;
  // Two outcomes are kept apart: an unreadable image returns false and drops only that plane,
  // while a readable one of a refused size returns true but clears sizesOk, which makes Open
  // refuse the recording.
  auto sizeOf = [&](const char* name, unsigned format, int32_t& w, int32_t& h) {
    HetMem image = cam->ReadImage(name, format);
    if (image.empty()) return false;
    w = image.width();
    h = image.height();
    sizesOk = sizesOk && ReplaySizeOk(w, h);
    return true;
  };
  if (cam) {
    // The dataset read is the one of the entry's name; an "RGB" plane is replayed as it is stored.
    if (const char* name = ReplayColourDataset(*cam, false); name && sizeOf(name, HetMem::FMT_8UC3, colorWidth_, colorHeight_))
      planes_.push_back({name, ICameraFrame::BUFFER_BGR, HetMem::FMT_8UC3});
    // The order matters in update. Z comes before UV, so a recorded UV map of matching shape
    // overwrites the computed one. LABEL comes after the colour plane, so the label colours end up
    // on top.
    const DumpPlane rest[] = {{"Z", ICameraFrame::BUFFER_Z, HetMem::FMT_16SC1},
                              {"B", ICameraFrame::BUFFER_B, HetMem::FMT_16SC1},
                              {"UV", ICameraFrame::BUFFER_UV, HetMem::FMT_32FC1},
                              {"ALPHA", ICameraFrame::BUFFER_ALPHA, HetMem::FMT_8UC1},
                              {"LABEL", ICameraFrame::BUFFER_LABEL, HetMem::FMT_8UC1}};
    for (const DumpPlane& p : rest) {
      if (!cam->DataExists(p.name, static_cast<unsigned>(p.format))) continue;
      if (p.name == "Z" && !sizeOf("Z", HetMem::FMT_16SC1, depthWidth_, depthHeight_)) continue;
      // Labels share the colour size, so a recording with labels but no colour plane still gets a
      // colour width and height.
      if (p.name == "LABEL" && !sizeOf("LABEL", HetMem::FMT_8UC1, colorWidth_, colorHeight_)) continue;
      planes_.push_back(p);
    }
    // The depth width stays -1 when no Z plane was read, and there is then nothing to compare the
    // companions with.
    if (depthWidth_ > 0) companionRefusal_ = DepthCompanionRefusal(*cam, depthWidth_, depthHeight_);
  }
  // The second test also refuses a recording with neither a colour nor a label plane, since its
  // colour size is still -1.
  sizesOk_ = sizesOk && ReplaySizeOk(colorWidth_, colorHeight_);
}

HetMem MultiDumpCam::PlaneImage(Hdf5Group& cameraRaw, const DumpPlane& plane) {
  const size_t index = static_cast<size_t>(recordIndex_);
  auto cached = cache_.find(plane.name);
  // An empty slot means not cached. The test does not look at caching_, so images stored earlier
  // are still served after caching is switched off.
  if (cached != cache_.end() && index < cached->second.size() && !cached->second[index].empty())
    return cached->second[index];
  HetMem image = ReadReplayImage(cameraRaw, plane.name, static_cast<unsigned>(plane.format));
  // Counts attempts, including those that return an empty image. A failed read is not cached, so
  // it is tried again when the loop returns to this record.
  ++imagesRead_;
  if (caching_ && !image.empty()) {
    std::vector<HetMem>& slots = cache_[plane.name];
    // Slots follow record numbers: caching record 5 first creates six slots, with 0 to 4 empty
    // until those records are read.
    if (slots.size() <= index) slots.resize(index + 1);
    slots[index] = image;
  }
  return image;
}

int MultiDumpCam::update(ICameraFrame* frame) {
  // Without a frame the replay does not advance, so no record is skipped.
  if (!frame) return 0;
  // This group was opened by ReadInfo, by the step at the end of the previous update, or by
  // ResetFrameIndex.
  Hdf5Group* group = file_.Frame();
  std::unique_ptr<Hdf5Group> raw = group && group->GroupExists("RAW") ? group->Group("RAW") : nullptr;
  std::unique_ptr<Hdf5Group> cam = raw && raw->GroupExists(cameraName_) ? raw->Group(cameraName_) : nullptr;
  if (cam) {
    for (const DumpPlane& p : planes_) {
      const ICameraFrame::BufferRef ref = frame->GetBufferRef(static_cast<ICameraFrame::BufferType>(p.bufferType));
      if (!ref.data) continue;
      cv::Mat view = ViewBuffer(ref);
      // A later record may lack a plane that frame 0 had; the frame's buffer then keeps its
      // earlier contents.
      if (!cam->DataExists(p.name, static_cast<unsigned>(p.format))) continue;
      // Held for the rest of the step: the matrix below only views its storage.
      const HetMem held = PlaneImage(*cam, p);
      const cv::Mat image = held.empty() ? cv::Mat() : held.Mat();
      CopyIfSameShape(image, view);
      if (p.name == "B") frame->SetProperty(ICameraFrame::PROP_HAS_B, 1);
      if (p.name == "Z" && MapsUv(family_)) {
        // The map is computed from the recorded depth, not from the frame's copy of it.
        cv::Mat uv = ViewBuffer(frame->GetBufferRef(ICameraFrame::BUFFER_UV));
        ComputeUV(image, uv);
      }
      if (p.name == "LABEL") {
        cv::Mat bgr = ViewBuffer(frame->GetBufferRef(ICameraFrame::BUFFER_BGR));
        DrawLabels(image, bgr);
      }
    }
  }
  // A record without a readable MODE reports 0, so the value of an earlier record does not linger
  // in the frame.
  int64_t mode = 0;
  if (cam && cam->DataExists("MODE", HetMem::FMT_8UC1)) {
    HetMem m = cam->ReadImage("MODE", HetMem::FMT_8UC1);
    if (!m.empty()) mode = *m.ptr();
  }
  frame->SetProperty(ICameraFrame::PROP_MODE, mode);
  // Stepping comes last because every read above uses the current group. Afterwards GetFrameIdx
  // gives the record the next update will read.
  StepReplayLoop(file_, recordIndex_, forward_);
  // The frame index counts deliveries, not records: with three records, deliveries 0 to 4 show
  // records 0, 1, 2, 1, 0.
  frame->SetProperty(ICameraFrame::PROP_FRAME_INDEX, delivered_);
  ++delivered_;
  return 0;
}

void MultiDumpCam::ComputeUV(const cv::Mat& depth, cv::Mat& uv) const {
  // The record's own depth decides the extent; the frame's UV plane must hold exactly its pairs.
  if (depth.empty() || depth.type() != CV_16SC1 || uv.empty() || uv.type() != CV_32FC1 || uv.rows != depth.rows ||
      uv.cols != 2 * depth.cols || colorWidth_ <= 0 || colorHeight_ <= 0)
    return;
  // Dividing by the colour size turns pixel positions into fractions of the image, so 320 of 640
  // becomes 0.5.
  const float invW = 1.0f / static_cast<float>(colorWidth_);
  const float invH = 1.0f / static_cast<float>(colorHeight_);
  const double* R = rotation_;
  const double* T = translation_;
  // Each row reads its own depth and writes its own output, so the ranges can run in parallel
  // without locking.
  tbb::parallel_for(tbb::blocked_range<int>(0, depth.rows), [&](const tbb::blocked_range<int>& rows) {
    for (int i = rows.begin(); i != rows.end(); ++i) {
      const int16_t* zRow = depth.ptr<int16_t>(i);
      float* out = uv.ptr<float>(i);
      for (int j = 0; j < depth.cols; ++j) {
        const int16_t z = zRow[j];
        // Without a positive depth there is no point to project; the pair (-1, -1) marks such a
        // pixel.
        if (z <= 0) {
          out[2 * j] = out[2 * j + 1] = -1.0f;
          continue;
        }
        // Pinhole back-projection: with centre 320 and focal length 600, column 620 at depth 1000
        // gives X = 300 * 1000 / 600 = 500.
        const float X = (static_cast<float>(j) - depthCx_) * z / depthFx_;
        const float Y = (static_cast<float>(i) - depthCy_) * z / depthFy_;
        const float Z = z;
        // The rotation is stored row by row and applied before the translation, which must be in
        // the same unit as the depth values.
        const float Xc = static_cast<float>(R[0] * X + R[1] * Y + R[2] * Z + T[0]);
        const float Yc = static_cast<float>(R[3] * X + R[4] * Y + R[5] * Z + T[1]);
        const float Zc = static_cast<float>(R[6] * X + R[7] * Y + R[8] * Z + T[2]);
        // Continuing with the identity pose, a colour focal length of 600, centre 320 and width
        // 640: 500 / 1000 * 600 + 320 = 620, and 620 / 640 = 0.96875. Results are not clamped, so
        // points outside the colour image fall below 0 or above 1.
        out[2 * j] = (Xc / Zc * colorFx_ + colorCx_) * invW;
        out[2 * j + 1] = (Yc / Zc * colorFy_ + colorCy_) * invH;
      }
    }
  });
}

void MultiDumpCam::DrawLabels(const cv::Mat& labels, cv::Mat& bgr) const {
  // The loop walks both images with the same row and column counts and three bytes per output
  // pixel, so any mismatch leaves the colour image untouched.
  if (labels.empty() || labels.type() != CV_8UC1 || bgr.empty() || bgr.type() != CV_8UC3 ||
      labels.size() != bgr.size())
    return;
  tbb::parallel_for(tbb::blocked_range<int>(0, labels.rows), [&](const tbb::blocked_range<int>& rows) {
    for (int i = rows.begin(); i != rows.end(); ++i) {
      const uint8_t* l = labels.ptr<uint8_t>(i);
      uint8_t* o = bgr.ptr<uint8_t>(i);
      for (int j = 0; j < labels.cols; ++j, o += 3) {
        // Labels of 46 and above take entry 0, which keeps the index inside the palette. Every
        // pixel is overwritten, including those with label 0.
        const uint8_t* c = kLabelPalette[l[j] < kLabelColours ? l[j] : 0];
        o[0] = c[0];
        o[1] = c[1];
        o[2] = c[2];
      }
    }
  });
}

// The group must be reopened as well as the counters reset, because update reads whichever group
// is current. The cache stays, since its slots depend only on the record number.
void MultiDumpCam::ResetFrameIndex() {
  forward_ = true;
  recordIndex_ = 0;
  delivered_ = 0;
  file_.OpenFrame(0);
}

int MultiDumpCam::getFocalLength_Depth(float* fx, float* fy) {
  if (!fx || !fy) return -1;
  *fx = depthFx_;
  *fy = depthFy_;
  return 0;
}

int MultiDumpCam::getFocalLength_Color(float* fx, float* fy) {
  if (!fx || !fy) return -1;
  *fx = colorFx_;
  *fy = colorFy_;
  return 0;
}

// The string changes only when a serial number was read, and the result is 1 either way, so a
// caller should preset it to detect absence.
int MultiDumpCam::getSerialNumber(std::string& serial) {
  std::string text;
  if (cameraGroup_ && cameraGroup_->DatasetExists("SERIAL_NUMBER") && cameraGroup_->ReadString("SERIAL_NUMBER", text) == 0)
    serial = text;
  return 1;
}

int MultiDumpCam::GetIntrinsics(float& fx, float& fy, float& cx, float& cy, Camera::CameraType type) {
  if (type == CAMERA_TYPE_DEPTH) {
    fx = depthFx_, fy = depthFy_, cx = depthCx_, cy = depthCy_;
    return 1;
  }
  if (type == CAMERA_TYPE_COLOR) {
    fx = colorFx_, fy = colorFy_, cx = colorCx_, cy = colorCy_;
    return 1;
  }
  return 0;
}

// Reads the file on every call instead of returning the stored pose. The arrays need room for 3
// and 9 values, and one may be filled even when the result is 0.
int MultiDumpCam::GetColorExtrinsics(double* rotation, double* translation) {
  if (!cameraGroup_ || !rotation || !translation) return 0;
  const bool t = ReadDoubles(*cameraGroup_, "COLOR_TRANSLATION", translation, 3);
  const bool r = ReadDoubles(*cameraGroup_, "COLOR_ROTATION", rotation, 9);
  return t && r ? 1 : 0;
}

int MultiDumpCam::GetCCM(std::vector<float>& out) {
  out = colorCorrection_;
  return 1;
}

}  // namespace vmo
