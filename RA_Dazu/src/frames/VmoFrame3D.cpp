// vmo::Frame3D: depth planes, the white processing canvases, camera plane access and reset.
#include "frames/VmoFrame3D.h"

#include <stdexcept>
#include <string>

namespace vmo {
namespace {

// Adds depth, infrared and second-camera planes to the colour frame. The base constructor first
// allocates its own set; this one then swaps the processing colour for a view into a white canvas
// of the depth processing size, so colour and depth line up on one grid. Plane access, properties
// and plane maps handle the depth side here and leave the rest to Frame.
HetMem WhiteCanvas(cv::Size size) {
  HetMem canvas = MakePlane(size, HetMem::FMT_8UC3);
  if (!canvas.empty()) canvas.Mat().setTo(cv::Scalar::all(255));
  return canvas;
}

// The top-left view of `size` inside `canvas`; an empty buffer for a size without area.
HetMem TopLeft(const HetMem& canvas, cv::Size size) {
  if (size.width <= 0 || size.height <= 0) return HetMem();
  return canvas(size.width, size.height);
}

std::string SizeText(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

}  // namespace

Frame3D::Frame3D(const frame_sizes_t& s) : Frame(s, true), depthSize(s.depthSize), depthProcSize(s.depthProcSize) {
  const bool hasProc = s.colorProcSize.width > 0 && s.colorProcSize.height > 0;
  // A view larger than its canvas cannot exist. Colour 640x360 fits in depth 640x480, but 640x480
  // in 640x360 throws, as does any colour size with an empty depth size. Without a processing
  // colour size the check is skipped.
  if (hasProc && (s.colorProcSize.width > s.depthProcSize.width || s.colorProcSize.height > s.depthProcSize.height))
    throw std::invalid_argument("Frame3D: processing colour size " + SizeText(s.colorProcSize) +
                                " does not fit in the processing depth size " + SizeText(s.depthProcSize));
  const cv::Size uvSize(s.depthSize.width * 2, s.depthSize.height);
  depth = MakePlane(s.depthSize, HetMem::FMT_16SC1);
  uv = MakePlane(uvSize, HetMem::FMT_32FC1);
  infrared = MakePlane(s.depthSize, HetMem::FMT_16SC1);
  depthAux = MakePlane(s.depthSize, HetMem::FMT_16SC1);
  depthProc = MakePlane(s.depthProcSize, HetMem::FMT_16SC1);
  depthProcAux = MakePlane(s.depthProcSize, HetMem::FMT_16SC1);
  infraredProc = MakePlane(s.depthProcSize, HetMem::FMT_16SC1);
  colorProcCanvas = WhiteCanvas(s.depthProcSize);
  // With colour 640x360 in a 640x480 canvas, rows 360 to 479 stay white. Reset does not repaint
  // the canvas, so writers must keep inside the view.
  colorProc = TopLeft(colorProcCanvas, s.colorProcSize);
  // Must be set again after colorProc changes: the base constructor's colorWork may still share
  // the plane that colorProc has just let go.
  colorWork = s.workSize == s.colorProcSize ? colorProc : MakePlane(s.workSize, HetMem::FMT_8UC3);
  colorSlaveProcCanvas = WhiteCanvas(s.depthProcSize);
  colorSlaveProc = TopLeft(colorSlaveProcCanvas, s.colorProcSize);
  colorSlaveWork = s.workSize == s.colorProcSize ? colorSlaveProc : MakePlane(s.workSize, HetMem::FMT_8UC3);
  colorSlave = MakePlane(s.colorSize, HetMem::FMT_8UC3);
}

Frame3D::~Frame3D() = default;

ICameraFrame::BufferRef Frame3D::GetBufferRef(BufferType type) {
  switch (type) {
    case BUFFER_Z:
      return RefOf(depth);
    case BUFFER_BGR_SLAVE:
      return RefOf(colorSlave);
    case BUFFER_UV:
      return RefOf(uv);
    case BUFFER_B:
      return RefOf(infrared);
    default:
      return Frame::GetBufferRef(type);
  }
}

void Frame3D::SetProperty(PropertyType type, int64_t value) {
  switch (type) {
    case PROP_DEPTH_FRAME_NUMBER:
      depthFrameNumber = value;
      break;
    case PROP_DEPTH_TIMESTAMP:
      depthTimestamp = value;
      break;
    case PROP_HAS_B:
      hasInfrared = value != 0;
      break;
    case PROP_HAS_BGR_SLAVE:
      hasColorSlave = value != 0;
      break;
    default:
      Frame::SetProperty(type, value);
      break;
  }
}

PlaneMap Frame3D::CopyRawBuffers(bool withUv) {
  PlaneMap out = Frame::CopyRawBuffers(withUv);
  if (withUv) out["UV"] = uv.clone();
  out["Z"] = depth.clone();
  // The entry appears only if the last PROP_HAS_B value was nonzero, so a recording does not carry
  // an infrared plane that was not announced.
  if (hasInfrared) out["B"] = infrared.clone();
  if (hasColorSlave) out["BGR_SLAVE"] = colorSlave.clone();
  return out;
}

PlaneMap Frame3D::RawBuffers() {
  PlaneMap out = Frame::RawBuffers();
  out["UV"] = uv;
  out["Z"] = depth;
  if (hasInfrared) out["B"] = infrared;
  if (hasColorSlave) out["BGR_SLAVE"] = colorSlave;
  return out;
}

void Frame3D::Reset() {
  Frame::Reset();
  // A pixel that is not written in the next use then reads -1 and not an old value. The raw
  // infrared, uv and auxiliary planes keep their previous content.
  if (!infraredProc.empty()) infraredProc.Mat().setTo(cv::Scalar::all(-1));
  if (!depth.empty()) depth.Mat().setTo(cv::Scalar::all(-1));
  if (!depthProc.empty()) depthProc.Mat().setTo(cv::Scalar::all(-1));
}

cv::Mat Frame3D::CalcRawRoiSlave() const { return colorSlave.Mat(); }

}  // namespace vmo
