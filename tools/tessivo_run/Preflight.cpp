// Checks before the main job starts its programs.
#include "Preflight.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

#include "cameras/DumpPlane.h"
#include "tools/picture_file.h"
#include "utils/hdf5_if.h"

namespace tessivo {

namespace fs = std::filesystem;

namespace {

// Every check answers one question about something the job depends on and stops at the first
// problem it finds. The problem goes through `fail`, which stores the sentence when the caller
// passed a `why` and hands back the failure value, so a check can leave in one statement. Plain
// file tests run before a library parses the file, so a wrong path gets a short message of its
// own. No check keeps a descriptor or other state after it returns.
template <typename T>
T fail(std::string* why, std::string text, T result) {
  if (why) *why = std::move(text);
  return result;
}

// Sides the replay and the segmenter accept.
constexpr int kMinSide = 160;
constexpr int kMaxSide = 4096;
// The header bytes of every HDF5 file (at offset 0 in the files we write).
constexpr unsigned char kHdf5Signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

}  // namespace

bool checkProgram(const fs::path& program, std::string* why) {
  struct stat st {};
  // A folder can pass the X_OK test too, hence the test for a regular file. `stat` follows links,
  // so a link to a program is accepted.
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0)
    return fail(why, program.string() + " is missing; build the tree first (./run.sh builds it)", false);
  return true;
}

std::optional<RecordingInfo> inspectRecording(const fs::path& path, std::string* why) {
  using R = std::optional<RecordingInfo>;
  // With an error code these calls report failure as false instead of throwing.
  std::error_code ec;
  if (!fs::exists(path, ec)) return fail(why, "no recording at " + path.string(), R{});
  if (!fs::is_regular_file(path, ec)) return fail(why, path.string() + " is not a file", R{});
  {
    // Checked before the HDF5 library sees it, which reports foreign files at length. Opened
    // without blocking and judged on the descriptor: the name may since stand for a FIFO.
    unsigned char head[sizeof kHdf5Signature] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(why, "cannot read " + path.string() + ": " + std::strerror(errno), R{});
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail(why, path.string() + " is not a file", R{});
    }
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // A file shorter than the signature fails on the count (5 bytes give n = 5), and a failed read
    // gives -1 and the same message.
    if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kHdf5Signature, sizeof head) != 0)
      return fail(why, path.string() + " is not a recording (an HDF5 file is expected)", R{});
  }
  vmo::Hdf5If file;
  if (file.Open(path.string(), vmo::Hdf5If::MODE_READ, 0) != 0)
    return fail(why, path.string() + " cannot be opened as a recording (damaged, or it refers to other files)", R{});
  // Read as the replay reads it: what the engine plays is accepted here, and the other way round.
  const vmo::RecordingOutline outline = vmo::OutlineRecording(file);
  if (outline.camera.empty())
    return fail(why, path.string() + " is not a recording: its \"INFO\" group lacks \"CAMERA\"", R{});
  if (outline.frameGroups == 0) return fail(why, path.string() + " holds no frames", R{});
  RecordingInfo info;
  info.camera = outline.camera;
  info.multiCamera = outline.multiCamera;
  // The count the recording states, else the frames the replay finds.
  info.frames = outline.statedFrames ? outline.statedFrames : outline.frameGroups;
  if (outline.colourDataset.empty())
    return fail(why,
                path.string() + (outline.multiCamera
                                     ? " is a multi-camera recording whose first camera (\"CAM0\") has no colour picture in its first frame"
                                     : " holds no colour picture in its first frame"),
                R{});
  // Clamped before narrowing: a stored width of 4294967616 would wrap to 320 and pass the test
  // below, but clamped it is 2147483647 and refused. A negative size becomes 0 and is refused as
  // well. The message prints the unclamped numbers.
  info.width = static_cast<int>(std::clamp<int64_t>(outline.width, 0, INT32_MAX));
  info.height = static_cast<int>(std::clamp<int64_t>(outline.height, 0, INT32_MAX));
  // Both limits are inclusive: 160x4096 passes, 159x4096 does not.
  if (info.width < kMinSide || info.height < kMinSide || info.width > kMaxSide || info.height > kMaxSide)
    return fail(why, path.string() + ": pictures of " + std::to_string(outline.width) + "x" + std::to_string(outline.height) +
                         " are outside " + std::to_string(kMinSide) + ".." + std::to_string(kMaxSide) + " a side",
                R{});
  if (!outline.colourReadable)
    return fail(why, path.string() + ": the colour picture of its first frame cannot be read", R{});
  return info;
}

bool checkPicture(const fs::path& path, std::string* why) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail(why, "no picture at " + path.string(), false);
  std::string reason;
  // The picture is read in full and dropped; an empty result is the failure.
  if (vmo::PictureFile::Read(path.string(), cv::IMREAD_COLOR, &reason).empty())
    return fail(why, path.string() + " cannot be used as a background: " + reason, false);
  return true;
}

bool checkLoopback(const std::string& device, std::string* why) {
  const std::string hint = " (load the module with \"sudo modprobe v4l2loopback\" and pass the device it made)";
  const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(why, "cannot open " + device + ": " + std::strerror(errno) + hint, false);
  v4l2_capability cap{};
  // Opening proves little, since /dev/null opens too; answering this V4L2 query is what marks a
  // video device.
  const bool isVideo = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
  ::close(fd);
  if (!isVideo) return fail(why, device + " is not a video device" + hint, false);
  // `capabilities` covers the whole physical device, `device_caps` just the node opened here. The
  // flag tells whether the second is filled in.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_OUTPUT)) return fail(why, device + " takes no video output, so it is not a loopback device" + hint, false);
  return true;
}

}  // namespace tessivo
