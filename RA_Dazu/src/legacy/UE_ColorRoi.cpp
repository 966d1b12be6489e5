// UE_ColorRoi: projection of the depth stage's users and classes into the colour picture.
#include "legacy/UE_ColorRoi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cameras/CameraDevice.h"
#include "data/Buffer2D.h"
#include "data/BufferReadyGuard.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "legacy/Frame.h"
#include "ue/UE_Config.h"
#include "vmolog.h"

namespace {

// Carries the depth stage's result over into the colour picture. Run projects the users' boxes and
// the depth pixels classed as user or possible user through the camera device, and fills the
// "color_roi_in" map that the colour stage reads; depth and infrared of the user pixels go into
// the frame's own planes. TakeGeometry has to succeed first, because the conversions read sizes,
// margins, shifts and focal lengths from the members it sets. Reset primes a set so that the first
// frame finds a previous map to wait for.
vmo::logapi::Logger gUeColorRoiLog("UE_ColorRoi");

// A 32-bit int can still be shifted by this much, and 2^30 still fits in one.
constexpr int kMaxColorShift = 30;
// Rows below a dark head centre searched for a bright pixel (family-1 cameras).
constexpr int kHeadSearchRows = 19;

// Empty when the camera size, the crop margins and the downscale shift leave a picture.
std::string GeometryProblem(const UE_Config& cfg, int cameraWidth, int cameraHeight) {
  if (cameraWidth < 1 || cameraHeight < 1)
    return "camera colour size " + std::to_string(cameraWidth) + "x" + std::to_string(cameraHeight) +
           " is not usable";
  // Computed in 64 bits so that huge margins cannot wrap round. For a width of 1920 with side
  // margins of 240 and a shift of 2, 1440 pixels remain and become 360. A size the margins push to
  // zero or below skips the shift and is refused at the end.
  int64_t w = cameraWidth, h = cameraHeight;
  if (cfg.crop_enable) {
    if (cfg.crop_top < 0 || cfg.crop_bottom < 0 || cfg.crop_left < 0 || cfg.crop_right < 0)
      return "negative crop margin";
    w -= int64_t(cfg.crop_left) + cfg.crop_right;
    h -= int64_t(cfg.crop_top) + cfg.crop_bottom;
  }
  if (cfg.downscale_enable) {
    if (cfg.downscale_shift < 0 || cfg.downscale_shift > kMaxColorShift)
      return "downscale_shift " + std::to_string(cfg.downscale_shift) + " outside 0.." + std::to_string(kMaxColorShift);
    if (w > 0) w >>= cfg.downscale_shift;
    if (h > 0) h >>= cfg.downscale_shift;
  }
  if (w < 1 || h < 1)
    return "crop margins and downscale leave no picture of " + std::to_string(cameraWidth) + "x" +
           std::to_string(cameraHeight);
  // This shift changes no size here; TakeGeometry uses it to scale the depth focal lengths.
  if (cfg.depth_downscale_enable && (cfg.depth_downscale_shift < 0 || cfg.depth_downscale_shift > kMaxColorShift))
    return "depth_downscale_shift " + std::to_string(cfg.depth_downscale_shift) + " outside 0.." +
           std::to_string(kMaxColorShift);
  return {};
}

}  // namespace

// Depth pixel to colour camera point through the device.
struct UE_ColorRoi::Projection {
  // Holds references to Run's arguments, so it must not outlive that call.
  vmo::CameraDevice& device;
  const DepthRoiOutput& depth;
  bool frameMapping;  // family-1 cameras map through the frame

  // False for a pixel outside the depth picture or one the device cannot map; u and v count just
  // when it returns true. They may still lie outside the colour picture, which the callers test
  // themselves.
  bool At(int x, int y, int& u, int& v) const {
    if (x < 0 || y < 0 || x >= depth.width || y >= depth.height) return false;
    const size_t i = size_t(y) * size_t(depth.width) + size_t(x);
    const short z = depth.planes.depth[i];
    if (frameMapping) return device.getUVFromFrame(nullptr, short(x), short(y), z, u, v) == 0;
    return device.getUV(depth.planes.x[i], depth.planes.y[i], z, u, v) == 0;
  }
  // A missing or short infrared plane reads as 0. Only the overall index is tested, so the caller
  // must keep x and y inside the picture.
  int Infrared(int x, int y) const {
    const size_t i = size_t(y) * size_t(depth.width) + size_t(x);
    return i < depth.planes.infrared.size() ? depth.planes.infrared[i] : 0;
  }
};

// Keeps the configuration as a pointer, so it must outlive this object. TakeGeometry repeats the
// check with the device given to Run.
UE_ColorRoi::UE_ColorRoi(const UE_Config* config, const vmo::CameraDevice& device) : config_(config) {
  std::string problem = config ? GeometryProblem(*config, device.colorSize().width, device.colorSize().height)
                               : std::string("no configuration");
  if (!problem.empty()) {
    VMOLOG(gUeColorRoiLog, 4, "UE_ColorRoi refused: " << problem);
    throw std::invalid_argument("UE_ColorRoi: " + problem);
  }
}

// Maps a camera point to a pixel of the cropped and reduced picture, and leaves x and y untouched
// for a point in the margins. With a left margin of 240 and a shift of 2, u = 1000 becomes (1000 -
// 240) >> 2 = 190.
bool UE_ColorRoi::Usable(int u, int v, int& x, int& y) const {
  if (u < cropLeft || u >= cameraWidth - cropRight || v < cropTop || v >= cameraHeight - cropBottom) return false;
  x = (u - cropLeft) >> downscaleShift;
  y = (v - cropTop) >> downscaleShift;
  return true;
}

// Converts a length in depth pixels to a real length at depth d and from there to colour pixels,
// then halves it, dropping fractions at each step. 100 pixels at depth 2000 with a depth focal
// length of 400 give 500; a colour focal length of 1000 makes that 250 pixels, half of which is
// 125. The caller guarantees a positive d and positive focal lengths.
int32_t UE_ColorRoi::HalfLength(int32_t length, int16_t d, float depthFocal, float colourFocal) {
  const float millimetres = std::trunc(float(int64_t(length) * d) / depthFocal);
  return int32_t(std::trunc(millimetres * colourFocal / float(d))) / 2;
}

bool UE_ColorRoi::TakeGeometry(vmo::CameraDevice& device, const DepthRoiOutput& depth, int width, int height) {
  const UE_Config& cfg = *config_;
  const size_t area = size_t(std::max(depth.width, 0)) * size_t(std::max(depth.height, 0));
  // Projection indexes the x, y and depth planes without looking at their lengths, so they must
  // hold one value per pixel.
  if (depth.width < 1 || depth.height < 1 || depth.planes.x.size() != area || depth.planes.y.size() != area ||
      depth.planes.depth.size() != area || width < 1 || height < 1) {
    VMOLOG(gUeColorRoiLog, 4, "UE_ColorRoi::Run: depth stage " << depth.width << "x" << depth.height << " or colour size "
                                                      << width << "x" << height << " is not usable");
    return false;
  }
  const std::string problem = GeometryProblem(cfg, device.colorSize().width, device.colorSize().height);
  if (!problem.empty()) {
    VMOLOG(gUeColorRoiLog, 4, "UE_ColorRoi::Run: " << problem);
    return false;
  }
  depthWidth = depth.width;
  depthHeight = depth.height;
  colourWidth = width;
  colourHeight = height;
  cameraWidth = device.colorSize().width;
  cameraHeight = device.colorSize().height;
  // The scaling below applies to values just requested from the camera. Without a connected camera
  // both request and scaling are skipped and the former focal lengths stay; dividing those again
  // would shrink them from frame to frame.
  Camera* camera = device.connected() ? device.camera() : nullptr;
  if (camera) {
    camera->getFocalLength_Depth(&depthFocalX, &depthFocalY);
    if (cfg.depth_downscale_enable) {
      // A picture reduced by a shift of 1 has half the focal length in pixels: 400 becomes 200.
      const float step = float(int64_t(1) << cfg.depth_downscale_shift);
      depthFocalX /= step;
      depthFocalY /= step;
    }
    camera->getFocalLength_Color(&colourFocalX, &colourFocalY);
  }
  downscale = cfg.downscale_enable;
  downscaleShift = downscale ? cfg.downscale_shift : 0;
  if (camera && downscale) {
    const float step = float(int64_t(1) << downscaleShift);
    colourFocalX /= step;
    colourFocalY /= step;
  }
  crop = cfg.crop_enable;
  // Margins that are switched off count as 0, so Usable needs no separate case for them.
  cropTop = crop ? cfg.crop_top : 0;
  cropBottom = crop ? cfg.crop_bottom : 0;
  cropLeft = crop ? cfg.crop_left : 0;
  cropRight = crop ? cfg.crop_right : 0;
  return true;
}

// Rebuilds the frame's user list in place. A user without a positive mean depth, or whose centre
// does not land in the usable picture, is left out.
void UE_ColorRoi::ConvertUsers(const Projection& p, const DepthRoiOutput& depth, Frame& frame) const {
  ComputedFrame& computed = *frame.computed;
  if (!computed.users) computed.users = std::make_shared<std::vector<userInfo>>();
  std::vector<userInfo>& out = *computed.users;
  out.clear();
  // Without focal lengths no length can be converted.
  if (!(depthFocalX > 0.0f && depthFocalY > 0.0f && colourFocalX > 0.0f && colourFocalY > 0.0f)) return;
  const int bright = config_->ir_bright_min;
  for (const userInfo& from : depth.users) {
    // The conversion divides by the mean depth: a user without one has no colour size.
    const int16_t d = int16_t(from.body.meanDepth);
    if (d <= 0) continue;
    int u = 0, v = 0, x = 0, y = 0;
    if (!p.At(from.body.centerX, from.body.centerY, u, v) || !Usable(u, v, x, y)) continue;
    userInfo to;
    to.id = from.id;
    to.isNew = from.isNew;
    to.entered = from.entered;
    blob& b = to.body;
    b.centerX = x;
    b.centerY = y;
    // The box is laid evenly around the projected centre and cut at the picture's edges. With x =
    // 100 and a half width of 125, left becomes 0 instead of -25 and right is 225.
    const int32_t halfWidth = HalfLength(from.body.right - from.body.left, d, depthFocalX, colourFocalX);
    const int32_t halfHeight = HalfLength(from.body.bottom - from.body.top, d, depthFocalY, colourFocalY);
    b.left = std::max(x - halfWidth, 0);
    b.right = std::min(x + halfWidth, colourWidth);
    b.top = std::max(y - halfHeight, 0);
    b.bottom = std::min(y + halfHeight, colourHeight);
    b.pixelCount = from.body.pixelCount;
    b.meanDepth = from.body.meanDepth;
    b.mean0 = x;  // the centre projects where it did above
    b.mean1 = y;

    for (int k = 0; k < 3; ++k) {
      if (!from.windowValid[k]) continue;
      const ExtremityBox& w = from.windows[k];
      int offset = 0;
      // The centre is checked against the picture before Infrared is called, which would accept an
      // x beyond the row's end and read the next row.
      if (k == 0 && p.frameMapping && w.centerX >= 0 && w.centerX < depth.width && w.centerY >= 0 &&
          w.centerY < depth.height && p.Infrared(w.centerX, w.centerY) < bright) {
        // A dark head centre: the first bright pixel below it, never past the picture's last row.
        const int last = std::min(kHeadSearchRows, depth.height - 1 - w.centerY);
        offset = -1;
        for (int r = 1; r <= last && offset < 0; ++r)
          if (p.Infrared(w.centerX, w.centerY + r) >= bright) offset = r;
        // No bright pixel was found: this window is given up, the user stays.
        if (offset < 0) continue;
      }
      if (!p.At(w.centerX, w.centerY + offset, u, v) || !Usable(u, v, x, y)) continue;
      // The projected point lies offset rows below the real centre, so the box is moved back up by
      // the same distance in colour pixels. With an offset of 8, depth 2000 and focal lengths of
      // 400 and 1000 the distance is 40, or 20 pixels. Offset 0 gives no lift.
      const int32_t lift =
          int32_t(std::trunc(std::trunc(float(int64_t(offset) * d) / depthFocalX) * colourFocalX / float(d)));
      ExtremityBox& box = to.windows[k];
      box.centerX = x;
      box.centerY = y - lift;
      const int32_t hw = HalfLength(w.width, d, depthFocalX, colourFocalX);
      const int32_t hh = HalfLength(w.height, d, depthFocalY, colourFocalY);
      box.left = std::max(box.centerX - hw, 0);
      box.right = std::min(box.centerX + hw, colourWidth);
      box.top = std::max(box.centerY - hh, 0);
      box.bottom = std::min(box.centerY + hh, colourHeight);
      // Taken from the clamped edges, so a box at the border gets narrower: centre 10 with a half
      // width of 25 gives 0 to 35 and a width of 35.
      box.width = box.right - box.left;
      box.height = box.bottom - box.top;
      to.windowValid[k] = true;
    }
    out.push_back(to);
  }
}

// Produces two results in one pass: depth and infrared of user pixels in the frame's planes, and
// the classes of user and possible-user pixels in the map. Where several depth pixels land on one
// spot, the last in row order wins; map pixels that are not hit keep the value Run filled in.
void UE_ColorRoi::MarkClasses(const Projection& p, const DepthRoiOutput& depth, const uint8_t* depthRoi, Frame& frame,
                              uint8_t* map, int mapWidth, int mapHeight) const {
  const UE_Config& cfg = *config_;
  ComputedFrame& computed = *frame.computed;
  const size_t computedArea = size_t(std::max(computed.width, 0)) * size_t(std::max(computed.height, 0));
  if (computed.color) std::memset(computed.color, 255, computedArea * 3);
  // Pixels onto which no user pixel projects keep -1.
  if (computed.depthPlane) std::fill_n(computed.depthPlane, computedArea, int16_t(-1));
  if (computed.auxPlane) std::fill_n(computed.auxPlane, computedArea, int16_t(-1));

  // The infrared plane is read with the depth index, so it is used just when both have the same
  // length.
  const bool storeInfrared = cfg.use_ir && depth.planes.infrared.size() == depth.planes.depth.size();
  // The frame's planes follow the alpha plane's reduction and ignore the crop margins, unlike the
  // map, whose positions come from Usable.
  const int storeShift = cfg.downscale ? cfg.downscaleShift : 0;
  const bool storeOk = storeShift >= 0 && storeShift <= kMaxColorShift;
  // Without crop and reduction the camera point is the map position, and the range test in the
  // loop stands in for Usable.
  const bool direct = !downscale && !crop;
  const bool block = cfg.color_roi_block_enable;
  const int blockShift = cfg.color_roi_block_shift;
  // A block of 2^31 or more pixels a side (or a negative shift) marks nothing.
  const bool blockOk = blockShift >= 0 && blockShift < 31;
  const int64_t blockSide = blockOk ? int64_t(1) << blockShift : 0;

  for (int y = 0; y < depth.height; ++y) {
    for (int x = 0; x < depth.width; ++x) {
      const size_t i = size_t(y) * size_t(depth.width) + size_t(x);
      const uint8_t c = depthRoi[i];
      if (c != UE_DepthRoi::kUser && c != UE_DepthRoi::kPossibleUser) continue;
      int u = 0, v = 0;
      if (!p.At(x, y, u, v) || u < 0 || u >= cameraWidth || v < 0 || v >= cameraHeight) continue;
      if (c == UE_DepthRoi::kUser && storeOk) {
        const int su = u >> storeShift, sv = v >> storeShift;
        if (su < computed.width && sv < computed.height) {
          const size_t at = size_t(sv) * size_t(computed.width) + size_t(su);
          if (computed.depthPlane) computed.depthPlane[at] = depth.planes.depth[i];
          if (storeInfrared && computed.auxPlane) computed.auxPlane[at] = depth.planes.infrared[i];
        }
      }
      int mx = u, my = v;
      if (!direct && !Usable(u, v, mx, my)) continue;
      if (!block) {
        // The map's size comes from the buffer, not from the camera, so the position is tested
        // once more.
        if (mx < mapWidth && my < mapHeight) map[size_t(my) * size_t(mapWidth) + size_t(mx)] = c;
        continue;
      }
      if (!blockOk) continue;
      // The block reaches right and down from the point and is cut at the map's edge. With a shift
      // of 2 and mx = 638 in a map 640 wide, x1 is 640 and two bytes a row are written. The sum is
      // formed in 64 bits because a side can be 2^30. If mx already lies past the edge, the loop
      // condition stops before a negative length reaches memset.
      const int x1 = int(std::min<int64_t>(mx + blockSide, mapWidth));
      const int y1 = int(std::min<int64_t>(my + blockSide, mapHeight));
      for (int by = my; by < y1 && mx < x1; ++by)
        std::memset(map + size_t(by) * size_t(mapWidth) + size_t(mx), c, size_t(x1 - mx));
    }
  }
}

// Returns 0, or -1 when an argument is missing, a size does not fit or a wait fails. The map is
// filled before the steps that may fail, so a later stage finds a uniform map and not leftovers.
int UE_ColorRoi::Run(vmo::CameraDevice& device, const DepthRoiOutput& depth, int width, int height, Frame& frame,
                     UE_Data* current, UE_Data* previous) {
  if (!current || !previous || !frame.computed) return -1;
  try {
    UE_Buffer* out = current->GetBuffer("color_roi_in");
    // Marked ready on every way out: the colour stage and the next frame's stages wait on it.
    BufferReadyGuard ready(out);
    uint8_t* map = static_cast<uint8_t*>(out->DataNoWait());
    const int mapWidth = int(out->Width()), mapHeight = int(out->Height());
    if (out->Size() != int64_t(mapWidth) * mapHeight) {
      VMOLOG(gUeColorRoiLog, 4, "UE_ColorRoi::Run: \"color_roi_in\" is not one byte a pixel");
      return -1;
    }
    if (out->Size() > 0) std::memset(map, 1, size_t(out->Size()));
    // A pure wait: the previous map's contents are not read. It must have been marked ready by an
    // earlier Run or by Reset.
    previous->GetBuffer("color_roi_in")->Data();
    if (!TakeGeometry(device, depth, width, height)) return -1;
    const Projection p{device, depth, device.cameraFamily() == 1};
    ConvertUsers(p, depth, frame);
    UE_Buffer* roi = current->GetBuffer("depth_roi");
    const auto* depthRoi = static_cast<const uint8_t*>(roi->Data());
    // MarkClasses indexes this map with the depth stage's width and height, so a different size
    // would be read out of bounds.
    if (roi->Size() != int64_t(depth.width) * depth.height) {
      VMOLOG(gUeColorRoiLog, 4, "UE_ColorRoi::Run: \"depth_roi\" is not the depth stage's size");
      return -1;
    }
    MarkClasses(p, depth, depthRoi, frame, map, mapWidth, mapHeight);
    return 0;
  } catch (const BufferNotReady&) {
    VMOLOG(gUeColorRoiLog, 4, "UE_ColorRoi::Run: a region map it waits for never became ready");
    return -1;
  } catch (const std::exception& e) {
    VMOLOG(gUeColorRoiLog, 4, "UE_ColorRoi::Run: " << e.what());
    return -1;
  }
}

// Prepares a set to stand in as the previous one: the map is zeroed without waiting, since it may
// not have been marked yet, and then marked ready for Run's wait.
int UE_ColorRoi::Reset(UE_Data* set) {
  if (!set) return -1;
  try {
    UE_Buffer* map = set->GetBuffer("color_roi_in");
    if (map->Size() > 0) std::memset(map->DataNoWait(), 0, size_t(map->Size()));
    map->SetReady();
  } catch (const std::exception& e) {
    VMOLOG(gUeColorRoiLog, 4, "UE_ColorRoi::Reset: " << e.what());
    return -1;
  }
  return 0;
}
