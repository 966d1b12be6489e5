// vmo::LegacyFrame: the legacy planes and their camera and recording access.
#include "frames/LegacyFrame.h"

#include "vmolog.h"

namespace vmo {
namespace {
// Extends the depth frame with X and Y planes and further 16-bit planes for the legacy pipeline.
// The base constructor runs first, so the depth and uv planes assigned here replace the ones it
// made. Camera access and both plane maps build on Frame3D and add only what that class does not
// know.
vmo::logapi::Logger gLegacyFrameLog("velmora_api");
}

LegacyFrame::LegacyFrame(const frame_sizes_t& s) : Frame3D(s) {
  VMOLOG(gLegacyFrameLog, 1, "Constructed a LegacyFrame");
  xTable = MakePlane(s.depthSize, HetMem::FMT_16SC1);
  yTable = MakePlane(s.depthSize, HetMem::FMT_16SC1);
  depth = MakePlane(s.depthSize, HetMem::FMT_16SC1);
  legacyAux = MakePlane(s.depthSize, HetMem::FMT_16SC1);
  uv = MakePlane(cv::Size(s.depthSize.width * 2, s.depthSize.height), HetMem::FMT_32FC1);
  computedDepth = MakePlane(s.colorProcSize, HetMem::FMT_16SC1);
  computedAux = MakePlane(s.colorProcSize, HetMem::FMT_16SC1);
}

LegacyFrame::~LegacyFrame() = default;

ICameraFrame::BufferRef LegacyFrame::GetBufferRef(BufferType type) {
  switch (type) {
    case BUFFER_X:
      return RefOf(xTable);
    case BUFFER_Y:
      return RefOf(yTable);
    default:
      return Frame3D::GetBufferRef(type);
  }
}

PlaneMap LegacyFrame::CopyRawBuffers(bool /*withUv*/) {
  // The caller's flag is ignored: passing true keeps "UV" in each copy.
  PlaneMap out = Frame3D::CopyRawBuffers(true);
  out["X"] = xTable.clone();
  out["Y"] = yTable.clone();
  return out;
}

PlaneMap LegacyFrame::RawBuffers() {
  PlaneMap out = Frame3D::RawBuffers();
  out["X"] = xTable;
  out["Y"] = yTable;
  return out;
}

}  // namespace vmo
