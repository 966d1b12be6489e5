// AlphaOutputWriter: the colour stage's processing-size result into the frame's alpha plane and user list.
#include "legacy/AlphaOutputWriter.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "frames/ComputedFrame.h"
#include "legacy/Frame.h"
#include "modules/ProcessingSizeMapper.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

namespace {

// Writes a label map or a soft mask into a frame's alpha plane and brings the frame's user list
// along. Init must come first; the write methods fetch the plane through Alpha, which enforces
// that. The configuration then picks the path: a reduced plane, a full-size plane filled through
// the size mapper, or a direct copy at full size. WriteLabels rescales whatever list the frame
// holds at that moment, so CopyUsers has to run before it if the copies are to reach output
// coordinates.
void CheckSize(size_t size, int64_t needed, const char* what) {
  if (needed < 0 || size < static_cast<uint64_t>(needed))
    throw std::invalid_argument(std::string("AlphaOutputWriter: ") + what + " smaller than its size");
}

// Called just on the paths that crop or downscale, so a caller at full size may pass a null
// mapper.
const ProcessingSizeMapper& Mapper(const ProcessingSizeMapper* sizeMapper) {
  if (!sizeMapper) throw std::invalid_argument("AlphaOutputWriter: crop or downscale needs the size mapper");
  return *sizeMapper;
}

}  // namespace

void AlphaOutputWriter::Init(int fullWidth_, int fullHeight_, const UE_Config* config_) {
  if (!config_) throw std::invalid_argument("AlphaOutputWriter::Init: no configuration");
  // The product is formed in 64 bits so that the test itself cannot overflow: 65536 x 32768 is one
  // above INT32_MAX and is refused. This lets fullArea below be a plain int32_t.
  if (fullWidth_ < 1 || fullHeight_ < 1 || int64_t(fullWidth_) * fullHeight_ > INT32_MAX)
    throw std::invalid_argument("AlphaOutputWriter::Init: bad size");
  // Kept as a pointer and read again on each write, so the configuration must outlive the writer.
  // The shift difference is taken here once; changed shifts need another Init.
  config = config_;
  fullWidth = fullWidth_;
  fullHeight = fullHeight_;
  fullArea = fullWidth_ * fullHeight_;
  if (config->downscale) shiftDifference = config->downscale_shift - config->downscaleShift;
}

void AlphaOutputWriter::CheckInitialised() const {
  if (!config) throw std::logic_error("AlphaOutputWriter: used before Init");
}

// The length comes from the frame's own record, not from Init, so the direct paths still compare
// it with fullArea.
std::span<uint8_t> AlphaOutputWriter::Alpha(Frame& frame) const {
  CheckInitialised();
  const ComputedFrame* computed = frame.computed.get();
  if (!computed || !computed->alpha || computed->width < 0 || computed->height < 0)
    throw std::invalid_argument("AlphaOutputWriter: frame without an alpha plane");
  return {computed->alpha, size_t(computed->width) * size_t(computed->height)};
}

void AlphaOutputWriter::WriteLabels(Frame& frame, std::span<const uint8_t> labels,
                                    const ProcessingSizeMapper* sizeMapper) const {
  std::span<uint8_t> alpha = Alpha(frame);
  std::vector<userInfo>* users = frame.computed->users.get();
  if (config->downscale) {
    // The mapper checks both planes before writing, and the shift before scaling users.
    // The reduced alpha plane keeps the camera picture's layout: the cropped processing picture
    // sits at the reduced margins, rows at the plane's own width.
    const ProcessingSizeMapper& mapper = Mapper(sizeMapper);
    // The margins shrink by the same shift as the plane: a top margin of 40 with shift 2 becomes
    // row 10. Labels and users get the same offsets and so stay aligned.
    const int top = mapper.Top() >> config->downscaleShift, left = mapper.Left() >> config->downscaleShift;
    mapper.UpscaleLabelsAt(alpha, frame.computed->width, frame.computed->height, labels, shiftDifference, top, left);
    if (users) ProcessingSizeMapper::ScaleUsers(*users, shiftDifference, top, left);
  } else if (config->crop_enable || config->downscale_enable) {
    const ProcessingSizeMapper& mapper = Mapper(sizeMapper);
    mapper.UpscaleLabels(alpha, labels);
    if (users) mapper.ScaleUsersToFull(*users);
  } else {
    WriteLabelsDirect(frame, labels);
  }
}

void AlphaOutputWriter::WriteMask(Frame& frame, std::span<const uint8_t>, std::span<const uint8_t> mask,
                                  const ProcessingSizeMapper* sizeMapper) const {
  std::span<uint8_t> alpha = Alpha(frame);
  if (config->downscale)
    throw std::logic_error("AlphaOutputWriter::WriteMask: no soft mask for the reduced alpha plane");
  if (config->crop_enable || config->downscale_enable) {
    Mapper(sizeMapper).UpscaleMask(alpha, mask);
  } else {
    // Both lengths are tested before the first byte is copied, so a short mask leaves the alpha as
    // it was.
    CheckSize(alpha.size(), fullArea, "alpha plane");
    CheckSize(mask.size(), fullArea, "mask");
    std::copy_n(mask.data(), fullArea, alpha.data());
  }
}

void AlphaOutputWriter::WriteLabelsDirect(Frame& frame, std::span<const uint8_t> labels) const {
  std::span<uint8_t> alpha = Alpha(frame);
  CheckSize(alpha.size(), fullArea, "alpha plane");
  CheckSize(labels.size(), fullArea, "label map");
  // Labels such as 1 or 4 give 0, and each of the fullArea bytes is overwritten whatever it held.
  for (int32_t i = 0; i < fullArea; ++i) alpha[i] = labels[i] == 8 ? 255 : 0;
}

// Builds the whole list aside before replacing the old one, so `users` may even be the frame's own
// list.
void AlphaOutputWriter::CopyUsers(Frame& frame, const std::vector<userInfo>& users) const {
  ComputedFrame* computed = frame.computed.get();
  if (!computed) throw std::invalid_argument("AlphaOutputWriter::CopyUsers: frame without a computed record");
  std::vector<userInfo> copies;
  copies.reserve(users.size());
  for (const userInfo& source : users) {
    userInfo u;
    u.id = source.id;
    const blob& b = source.body;
    u.body.pixelCount = b.pixelCount;
    u.body.top = b.top;
    u.body.bottom = b.bottom;
    u.body.right = b.right;
    u.body.left = b.left;
    u.body.centerX = b.centerX;
    u.body.centerY = b.centerY;
    u.body.mean0 = b.mean0;
    u.body.mean1 = b.mean1;
    u.body.meanDepth = b.meanDepth;
    for (int w = 0; w < 3; ++w) {
      // The flag is copied in both cases, the window only when its flag is set; an invalid window
      // keeps what a new userInfo holds.
      u.windowValid[w] = source.windowValid[w];
      if (source.windowValid[w]) u.windows[w] = source.windows[w];
    }
    u.isNew = source.isNew;
    u.entered = source.entered;
    copies.push_back(u);
  }
  // In place: a wrapped frame shares this list with the frame it wraps.
  if (!computed->users) computed->users = std::make_shared<std::vector<userInfo>>();
  *computed->users = std::move(copies);
}
