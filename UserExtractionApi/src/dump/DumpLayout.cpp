// Writing the dump layout through the recording file classes.
#include "dump/DumpLayout.h"

#include <memory>
#include <vector>

#include "utils/hdf5_if.h"

namespace vmo {

// The texts are string literals, so the caller never frees them. Families 9, 12 and 13 share one
// text, so the exact number cannot be recovered from it.
const char* CameraTypeText(int family) {
  switch (family) {
    case 0: return "KINECT";
    case 1: return "IVCAM";
    case 2: return "MORA";
    case 4: return "DSCAM";
    case 5: return "MANTIS";
    case 6: return "AQUIFI";
    case 7: return "CAMSOURCE";
    case 9: case 12: case 13: return "DS5";  // 9 is an older label of the same camera
    case 10: return "PGRS";
    case 11: return "PGMS";
    case 14: return "DS415";
    default: return "UNKNOWN";
  }
}

// Families 0, 2, 6 and 7 have a camera text but give false here, so their recordings get no
// focal-length datasets.
bool RecordsFocalLengths(int family) {
  switch (family) {
    case 1: case 4: case 5: case 9: case 10: case 11: case 12: case 13: case 14: return true;
    default: return false;
  }
}

// Without an "INFO" group this returns silently, and the results of the image writes are not
// passed on.
void WriteDumpSnapshot(Hdf5If& file, const HetMem& color, const HetMem& alpha) {
  Hdf5Group* info = file.Info();
  if (!info) return;
  if (!color.empty()) info->WriteImage("SNAPSHOT_COLOR", color);
  if (!alpha.empty()) info->WriteImage("SNAPSHOT_ALPHA", alpha);
}

void WriteDumpInfo(Hdf5If& file, const DumpInfo& d) {
  Hdf5Group* info = file.Info();
  if (!info) return;
  info->WriteString("CAMERA", CameraTypeText(d.family));
  if (d.family == 1) info->WriteString("HARDWARE_VERSION", d.hardwareVersion);
  if (RecordsFocalLengths(d.family)) {
    info->WriteData("FOCAL_LENGTH_COLOR", std::vector<float>{d.colorFocal[0], d.colorFocal[1]});
    info->WriteData("FOCAL_LENGTH_DEPTH", std::vector<float>{d.depthFocal[0], d.depthFocal[1]});
  }
  if (!d.device.empty()) info->WriteString("DEVICE", d.device);
  info->WriteData("VERSION", std::vector<float>{kDumpLayoutVersion});
  if (!d.apiVersion.empty()) info->WriteString("VELMORA_API_VERSION", d.apiVersion);
}

bool WriteDumpEntry(Hdf5If& file, unsigned index, const PlaneMap& planes) {
  // The frame group has to be opened first, because Frame() is then asked for the group that
  // receives the planes.
  if (file.OpenFrame(index) != 0 || !file.Frame()) return false;
  std::unique_ptr<Hdf5Group> raw = file.Frame()->Group("RAW");
  if (!raw) return false;
  bool ok = true;
  // A bad plane does not end the loop: with the second of three empty, the first and third are
  // still offered for writing and the result is false. An empty map gives true.
  for (const auto& [name, plane] : planes)
    if (plane.empty() || raw->WriteImage(name, plane) != 0) ok = false;
  return ok;
}

void WriteDumpCount(Hdf5If& file, uint32_t count) {
  if (Hdf5Group* info = file.Info()) info->WriteData("COUNT", std::vector<uint32_t>{count});
}

}  // namespace vmo
