// UnattendedOutput: creating the output file and writing one alpha per processed frame.
#include "dump/UnattendedOutput.h"

#include <H5Cpp.h>

#include <algorithm>
#include <exception>
#include <opencv2/imgproc.hpp>

#include "vmolog.h"

namespace vmo {

namespace {
vmo::logapi::Logger gUnattendedOutputLog("velmora_api");

// Past any real camera or photo: a size above it is not a picture to resize to.
constexpr int kMaxPhotoSide = 16384;
// The records a frame adds besides its pixels: group, dataset, chunk index.
constexpr uint64_t kGroupRoom = 64 * 1024;
constexpr uint64_t kReserveStep = 8 * 1024 * 1024;
}  // namespace

std::unique_ptr<UnattendedOutput> UnattendedOutput::Create(const std::string& path) {
  std::unique_ptr<UnattendedOutput> out(new UnattendedOutput(path));
  if (path.empty() || out->file_.Open(path, Hdf5If::MODE_WRITE, 9) != 0) {
    VMOLOG(gUnattendedOutputLog, 4,
           "Unattended output: cannot create \"" << path << "\" for writing; the extractor does not start");
    return nullptr;
  }
  return out;
}

void UnattendedOutput::Write(int32_t count, const HetMem& alpha, cv::Size photoSize) {
  if (!writing_ || count < 0 || alpha.empty()) return;
  const HetMem* out = &alpha;
  if (photoSize.width > 0 && photoSize.height > 0 && photoSize.width <= kMaxPhotoSide &&
      photoSize.height <= kMaxPhotoSide && photoSize != alpha.Mat().size()) {
    if (resized_.empty() || resized_.Mat().size() != photoSize) {
      resized_ = HetMem(static_cast<unsigned>(photoSize.width), static_cast<unsigned>(photoSize.height),
                        HetMem::FMT_8UC1);
    }
    cv::resize(alpha.Mat(), resized_.Mat(), photoSize, 0, 0, cv::INTER_NEAREST);
    out = &resized_;
  }

  bool ok = false;
  std::string why;
  try {
    // The frame's disk space is taken before anything is written: a full disk then stops the
    // output between two frames with the file whole, instead of half-way through one with the
    // file's records pointing past its end. Deflate may grow the data a little, and the root
    // group's name heap may move to the file's end as it grows; the reserve is taken in steps
    // of several frames so that most frames find it ready.
    const uint64_t image = static_cast<uint64_t>(out->Mat().total()) * 2;
    const uint64_t room = image + kGroupRoom + static_cast<uint64_t>(count) * 32;
    if (file_.Reserve(room, std::max<uint64_t>(8 * room, kReserveStep)) != 0) {
      why = "no room left on the disk for the frame";
    } else if (file_.OpenFrame(static_cast<unsigned>(count)) == 0 && file_.Frame()) {
      std::unique_ptr<Hdf5Group> computed = file_.Frame()->Group("COMPUTED");
      ok = computed && computed->WriteImage("ALPHA", *out) == 0;
    }
  } catch (const H5::Exception& e) {
    why = e.getDetailMsg();
    H5Eclear2(H5E_DEFAULT);
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "UK";
  }
  if (ok) return;
  writing_ = false;
  VMOLOG(gUnattendedOutputLog, 4,
         "Unattended output: cannot write frame " << count << " to \"" << path_ << "\""
                                                  << (why.empty() ? "" : ": " + why)
                                                  << "; frames before it are kept, no further frames are written");
  file_.Close();  // also gives back the unused reserve
}

}  // namespace vmo
