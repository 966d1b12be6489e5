// The C functions that list cameras and fill the camera-name table.
#include <exception>
#include <unordered_map>

#include "cameras/CameraDiscovery.h"
#include "cameras/CameraNameTable.h"
#include "vmo_api.h"
#include "vmolog.h"

namespace {
// Serves the two listing calls of the C interface. A scan fills a map, BuildCameraList turns it
// into an ordered list, and CameraNameTable::Replace takes over the name lookup and fills in the
// caller's count and array. The colour-only call clears that same table.
vmo::logapi::Logger gCameraEnumerationLog("velmora_api");

void logUnexpected(const char* function, const char* what) {
  if (what && *what)
    VMOLOG(gCameraEnumerationLog, 4, "Unexpected  exception in " << function << ": " << what);
  else
    VMOLOG(gCameraEnumerationLog, 4, "Unexpected  exception in " << function << ": UK ");
}
}  // namespace

extern "C" VMO_API bool vmo_api_enumerate_cameras(int32_t* count, wchar_t*** names) {
  if (!count || !names) return false;
  try {
    vmo::CameraScanMap scanMap;
    vmo::CameraScanResult scan;
    // This inner try keeps a throwing scan from ending the call: whatever scanMap received before
    // the exception is still listed and published below.
    try {
      scan = vmo::ScanUsbCameras(scanMap);
    } catch (const std::exception& e) {
      logUnexpected("vmo_api_enumerate_cameras", e.what());
    } catch (...) {
      logUnexpected("vmo_api_enumerate_cameras", nullptr);
    }
    std::vector<vmo::ListedCamera> list = vmo::BuildCameraList(scanMap);
    std::unordered_map<std::wstring, vmo::CameraNameEntry> table;
    std::vector<std::wstring> listed;
    listed.reserve(list.size());
    for (const auto& cam : list) {
      // A repeated name overwrites the earlier table entry but is still appended to listed, so two
      // cameras of one name give two listed names and one entry, the later camera's.
      table[cam.name] = cam.entry;
      listed.push_back(cam.name);
    }
    // Runs for an empty list too, so entries of an earlier listing do not linger.
    vmo::CameraNameTable::Replace(std::move(table), listed, count, names);
    // A source that could not be read makes the list incomplete: say so instead of reporting a
    // full (possibly empty) list.
    return scan.usbScanned && scan.captureListed;
  } catch (const std::exception& e) {
    logUnexpected("vmo_api_enumerate_cameras", e.what());
  } catch (...) {
    logUnexpected("vmo_api_enumerate_cameras", nullptr);
  }
  return false;
}

extern "C" VMO_API bool vmo_api_enumerate_color_cameras(int32_t* count, wchar_t*** names) {
  try {
    vmo::CameraNameTable::Clear();
    if (count) *count = 0;
    if (names) *names = nullptr;
    VMOLOG(gCameraEnumerationLog, 2, "CLSID_VideoInputDeviceCategory: No camera found");
  } catch (const std::exception& e) {
    logUnexpected("vmo_api_enumerate_color_cameras", e.what());
  } catch (...) {
    logUnexpected("vmo_api_enumerate_color_cameras", nullptr);
  }
  return false;
}
