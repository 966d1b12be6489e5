// vmo::Frame3D: a colour plus depth frame; processing colour sits in a white canvas of the depth processing size.
#pragma once

#include "frames/VmoFrame.h"

namespace vmo {

class Frame3D : public Frame {
public:
  // Throws std::invalid_argument when colorProcSize does not fit inside depthProcSize.
  explicit Frame3D(const frame_sizes_t& sizes);
  ~Frame3D() override;

  BufferRef GetBufferRef(BufferType type) override;
  void SetProperty(PropertyType type, int64_t value) override;
  PlaneMap CopyRawBuffers(bool withUv) override;
  PlaneMap RawBuffers() override;
  // Base reset, then depth, depthProc and infraredProc to -1.
  void Reset() override;
  // Header over the whole colorSlave plane (no copy).
  virtual cv::Mat CalcRawRoiSlave() const;

  bool hasInfrared = false;
  bool hasColorSlave = false;
  int64_t depthTimestamp = -1;
  int64_t depthFrameNumber = -1;
  HetMem colorSlave;            // "BGR_SLAVE"
  HetMem depth;                 // "Z", mm
  HetMem uv;                    // "UV", (u, v) per depth pixel: twice the depth width
  HetMem infrared;              // "B"
  HetMem depthAux;
  HetMem depthProcAux;
  HetMem depthProc;
  HetMem infraredProc;
  HetMem colorProcCanvas;       // white; colorProc is its top-left view
  HetMem colorSlaveProc;        // top-left view of colorSlaveProcCanvas
  HetMem colorSlaveProcCanvas;  // white
  HetMem colorSlaveWork;        // shares colorSlaveProc when workSize == colorProcSize
  cv::Size depthSize;
  cv::Size depthProcSize;
};

}  // namespace vmo
