// DumpRecorder: the capture thread feeds the workers through the hand-off slot and queues deep copies
// of the camera planes; the write thread writes them into the dump file at compression level 9.
#include "dump/DumpRecorder.h"

#include <exception>
#include <optional>

#include "VmoExtractor.h"
#include "cameras/CameraDevice.h"
#include "dump/DumpLayout.h"
#include "utils/hdf5_if.h"
#include "utils/os.h"
#include "vmo_api.h"
#include "vmolog.h"

namespace vmo {

namespace {
vmo::logapi::Logger gDumpRecorderLog("velmora_api");

// What the write thread records about the extractor's camera.
DumpInfo InfoOf(VmoExtractor& extractor) {
  DumpInfo info;
  std::shared_ptr<CameraDevice> device = extractor.cameraDevice();
  info.family = device ? device->cameraFamily() : -1;
  Camera* camera = device ? device->camera() : nullptr;
  if (camera) {
    const char* hw = camera->getHardwareVersion();
    info.hardwareVersion = hw ? hw : DEFAULT_CAMERA_HARDWARE_VERSION_UNKNOWN;
    float fx = 0, fy = 0;
    if (camera->getFocalLength_Color(&fx, &fy) == 0) info.colorFocal[0] = fx, info.colorFocal[1] = fy;
    fx = fy = 0;
    if (camera->getFocalLength_Depth(&fx, &fy) == 0) info.depthFocal[0] = fx, info.depthFocal[1] = fy;
  }
  info.device = extractor.cameraName;
  const char* version = vmo_api_get_full_version();
  info.apiVersion = version ? version : "";
  return info;
}

}  // namespace

DumpRecorder::~DumpRecorder() { WakeAndJoin(); }

void DumpRecorder::Request(const std::string& path, int frames) {
  if (requested_.exchange(true)) {
    VMOLOG(gDumpRecorderLog, 4, "Dump in progress, ignoring dump request.");
    return;
  }
  // A frame is published only while the camera delivers; never wait for one without end.
  vmo::Frame* snapshot = extractor_.NextFrame(kSnapshotWait);
  if (!snapshot)
    VMOLOG(gDumpRecorderLog, 3, "Dump: no frame to snapshot, recording without SNAPSHOT_COLOR and SNAPSHOT_ALPHA");
  if (capture_.joinable()) capture_.join();
  if (writer_.joinable()) writer_.join();
  queue_.Clear();
  queue_.ResetPeaks();
  snapshot_ = snapshot;
  path_ = path;
  frames_ = frames;
  capture_ = std::thread([this] { CaptureLoop(); });
  writer_ = std::thread([this] { WriteLoop(); });
}

void DumpRecorder::WakeAndJoin() {
  queue_.WakeAll();
  if (capture_.joinable()) capture_.join();
  if (writer_.joinable()) writer_.join();
}

void DumpRecorder::CaptureLoop() {
  vmo::os::NameCurThread("Dump Capture Thread");
  extractor_.captureActive.store(true);
  const std::atomic<bool>& running = extractor_.runningFlag();
  int32_t captured = 0;
  bool toldWaiting = false;
  try {
    while (frames_ >= 1 && running.load()) {
      // The copy is taken before the workers can have the frame: the colour engine's output plane
      // shares the camera picture, and the recording indicator is drawn into it.
      std::optional<PlaneMap> planes;
      std::shared_ptr<vmo::Frame> frame = extractor_.CaptureForRecording([&](vmo::Frame& f) {
        // A recording starts with a frame of mode 0; later frames are taken whatever their mode.
        if (captured != 0 || f.mode == 0) planes = f.CopyRawBuffers(true);
      });
      if (planes) {
        bool waited = false;
        const bool queued = queue_.Push(std::move(*planes), running, &waited);
        if (waited && !toldWaiting) {
          toldWaiting = true;
          VMOLOG(gDumpRecorderLog, 3,
                 "Dump write queue full (" << queue_.size()
                                           << " frames): capture waits for the writer, frames are not dropped");
        }
        if (queued) ++captured;
      }
      extractor_.ReleaseRecordingFrame(frame);
      if (captured >= frames_) break;
    }
  } catch (const std::exception& e) {
    VMOLOG(gDumpRecorderLog, 4, "Unexpected  exception in Dump Capture Thread: " << e.what());
  } catch (...) {
    VMOLOG(gDumpRecorderLog, 4, "Unexpected  exception in Dump Capture Thread: UK ");
  }
  VMOLOG(gDumpRecorderLog, 2, "Captured " << captured << " frames, but still writing -- don't quit yet.");
  extractor_.EndRecordingCapture();
}

void DumpRecorder::WriteLoop() {
  vmo::os::NameCurThread("Dump Write Thread");
  extractor_.writerActive.store(true);
  const std::atomic<bool>& running = extractor_.runningFlag();
  uint32_t written = 0;
  Hdf5If file;
  bool open = false;
  try {
    open = file.Open(path_, Hdf5If::MODE_WRITE, 9) == 0;
    if (!open) VMOLOG(gDumpRecorderLog, 4, "Dump: cannot create " << path_ << "; queued frames are discarded");
    if (snapshot_) {
      if (open) WriteDumpSnapshot(file, snapshot_->color, snapshot_->alphaOut);
      VmoExtractor::GiveBack(snapshot_);
      snapshot_ = nullptr;
    }
    if (open) {
      WriteDumpInfo(file, InfoOf(extractor_));
      file.OpenFrame(0);  // FRAME0000 exists in every recording
    }
    while (frames_ >= 1 && running.load()) {
      std::optional<PlaneMap> entry = queue_.Pop(running);
      if (!entry) break;
      if (open && !WriteDumpEntry(file, written, *entry))
        VMOLOG(gDumpRecorderLog, 4, "Dump: frame " << written << " not fully written");
      ++written;
      if (written >= static_cast<uint32_t>(frames_)) break;
    }
    if (open) WriteDumpCount(file, written);
  } catch (const std::exception& e) {
    VMOLOG(gDumpRecorderLog, 4, "Unexpected  exception in Dump Write Thread: " << e.what());
  } catch (...) {
    VMOLOG(gDumpRecorderLog, 4, "Unexpected  exception in Dump Write Thread: UK ");
  }
  if (snapshot_) {
    VmoExtractor::GiveBack(snapshot_);
    snapshot_ = nullptr;
  }
  const bool complete = frames_ >= 0 && written == static_cast<uint32_t>(frames_);
  queue_.Clear();
  file.Close();
  extractor_.writerActive.store(false);
  requested_.store(false);
  // Said once the file is closed and a new recording may start: quitting now loses nothing.
  if (complete) VMOLOG(gDumpRecorderLog, 2, "Dump write complete -- you can quit now.");
}

}  // namespace vmo
