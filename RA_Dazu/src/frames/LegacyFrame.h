// vmo::LegacyFrame: the depth frame of the legacy pipeline and the depth plug-in, with x/y tables and output planes.
#pragma once

#include "frames/VmoFrame3D.h"

namespace vmo {

class LegacyFrame : public Frame3D {
public:
  explicit LegacyFrame(const frame_sizes_t& sizes);
  ~LegacyFrame() override;

  // BUFFER_X and BUFFER_Y answer the tables; every other type goes to Frame3D.
  BufferRef GetBufferRef(BufferType type) override;
  // The Frame3D copy always with "UV", plus "X" and "Y".
  PlaneMap CopyRawBuffers(bool withUv) override;
  PlaneMap RawBuffers() override;

  HetMem xTable;         // "X", depth size
  HetMem yTable;         // "Y", depth size
  HetMem legacyAux;      // depth size
  HetMem computedDepth;  // processing colour size, written by the legacy engine
  HetMem computedAux;    // processing colour size
};

}  // namespace vmo
