// Depth background: per pixel, the user's depth against the recorded depth decides who is in front.
#include "effects/DepthBackgroundEffect.h"

#include "effects/EffectRows.h"
#include "frames/VmoFrame.h"
#include "users/UserInformation.h"
#include "utils/hdf5_if.h"

// Loads frame 0 of a recording and composites the live person into that scene. Create yields an
// effect only when both planes are present and agree in size, and apply checks them again against
// the picture before any row is read. One depth for the whole person is then compared with each
// recorded pixel. Where the person is nearer, alpha and fade mix the two colours; elsewhere the
// recorded pixel is copied.
std::unique_ptr<DepthBackgroundEffect> DepthBackgroundEffect::Create(const char* path) {
  vmo::Hdf5If file;
  if (!path || file.Open(path, vmo::Hdf5If::MODE_READ, 9) != 0) return nullptr;
  if (!file.FrameExists(0) || file.OpenFrame(0) != 0 || !file.Frame() || !file.Frame()->GroupExists("RAW"))
    return nullptr;
  std::unique_ptr<vmo::Hdf5Group> raw = file.Frame()->Group("RAW");
  if (!raw) return nullptr;
  vmo::HetMem color = raw->ReadImage("BGR", vmo::HetMem::FMT_8UC3);
  vmo::HetMem depth = raw->ReadImage("Z", vmo::HetMem::FMT_16SC1);
  // Both planes are read pixel by pixel together: they must be there and of one size.
  if (color.empty() || depth.empty() || color.width() != depth.width() || color.height() != depth.height())
    return nullptr;
  return std::make_unique<DepthBackgroundEffect>(std::move(color), std::move(depth));
}

int DepthBackgroundEffect::apply(const vmo::Frame& frame, cv::Mat picture) {
  // The constructor accepts any planes, so types and sizes are checked here: the row loop walks
  // both planes by the picture's width with fixed pixel sizes.
  if (color_.type() != vmo::HetMem::FMT_8UC3 || depth_.type() != vmo::HetMem::FMT_16SC1 ||
      color_.width() != picture.cols || color_.height() != picture.rows || depth_.width() != picture.cols ||
      depth_.height() != picture.rows)
    return vmo::EFFECT_BAD_SIZE;
  // Only the first user's mean depth counts. With no users it is 0, which is in front of every
  // positive reading.
  const int16_t user =
      frame.users && !frame.users->empty() ? static_cast<int16_t>(frame.users->front().body.meanDepth) : 0;
  const double fade = Fade(frame);
  const int channels = picture.channels();
  const cv::Mat& color = frame.colorOut.Mat();
  const cv::Mat& alpha = frame.alphaOut.Mat();
  vmo::effects::ForRows(picture.rows, [&](int row) {
    const uint8_t* c = color.ptr<uint8_t>(row);
    const uint8_t* a = alpha.ptr<uint8_t>(row);
    const uint8_t* rc = color_.ptr(row);
    const int16_t* rz = reinterpret_cast<const int16_t*>(depth_.ptr(row));
    uint8_t* o = picture.ptr<uint8_t>(row);
    for (int col = 0; col < picture.cols; ++col, c += 3, rc += 3, o += channels) {
      // A missing reading counts as 20000, far behind. With the user at 1500, a reading of 0
      // blends the person in, while 1200 keeps the scene; equal depths also keep the scene.
      const int z = rz[col] == 0 ? 20000 : rz[col];
      if (user < z) {
        const double x = static_cast<double>(a[col] * (1.0f / 255.0f)) * fade;
        Put(o, channels, static_cast<uint8_t>(static_cast<int>(rc[0] * (1.0 - x) + c[0] * x)),
            static_cast<uint8_t>(static_cast<int>(rc[1] * (1.0 - x) + c[1] * x)),
            static_cast<uint8_t>(static_cast<int>(rc[2] * (1.0 - x) + c[2] * x)));
      } else {
        Put(o, channels, rc[0], rc[1], rc[2]);
      }
    }
  });
  return 0;
}
