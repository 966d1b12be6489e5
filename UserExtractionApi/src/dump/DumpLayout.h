// The dump file layout: "INFO" datasets, camera-type texts and the per-frame "RAW" planes.
#pragma once

#include <cstdint>
#include <string>

#include "frames/VmoFrame.h"

namespace vmo {

class Hdf5If;

// What the write thread records about the camera and the library.
struct DumpInfo {
  int32_t family = -1;
  std::string hardwareVersion = "UNKNOWN";
  float colorFocal[2] = {0, 0};
  float depthFocal[2] = {0, 0};
  std::string device;
  std::string apiVersion;
};

// The layout's version, written as "VERSION".
constexpr float kDumpLayoutVersion = 4.0f;

// "KINECT", "IVCAM", ... for the families that have a text; "UNKNOWN" for every other family.
const char* CameraTypeText(int family);
// Families whose recordings carry both focal-length vectors.
bool RecordsFocalLengths(int family);

// "SNAPSHOT_COLOR" and "SNAPSHOT_ALPHA" into "INFO" (each only when not empty).
void WriteDumpSnapshot(Hdf5If& file, const HetMem& color, const HetMem& alpha);
// "CAMERA", "HARDWARE_VERSION" (family 1), the focal lengths (their families), "DEVICE", "VERSION"
// and "VELMORA_API_VERSION", in that order.
void WriteDumpInfo(Hdf5If& file, const DumpInfo& info);
// Frame group `index` with one image dataset per plane under "RAW", in name order; false when the
// group cannot be had or a plane is refused.
bool WriteDumpEntry(Hdf5If& file, unsigned index, const PlaneMap& planes);
void WriteDumpCount(Hdf5If& file, uint32_t count);

}  // namespace vmo
