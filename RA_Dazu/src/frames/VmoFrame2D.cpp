// vmo::Frame2D: construction and its reduced plane set.
#include "frames/VmoFrame2D.h"

namespace vmo {

// Makes a colour-only frame: the base constructor runs with allocation off, then this class's
// Initialize creates its few planes, leaving the others empty.
Frame2D::Frame2D(const frame_sizes_t& sizes) : Frame2D(sizes, cv::Size(0, 0)) {}

Frame2D::Frame2D(const frame_sizes_t& sizes, cv::Size requested) : Frame(sizes, false), requestedSize(requested) {
  Frame2D::Initialize(sizes);
}

Frame2D::~Frame2D() = default;

void Frame2D::Initialize(const frame_sizes_t& s) {
  colorWork = MakePlane(s.workSize, HetMem::FMT_8UC3);
  color = MakePlane(s.colorSize, HetMem::FMT_8UC3);
  // `color` is a new own plane here, so the next shared picture must save it.
  colorShared_ = false;
  colorOut = MakePlane(s.outputSize, HetMem::FMT_8UC3);
  alphaWork = MakePlane(s.workSize, HetMem::FMT_8UC1);
  alphaOut = MakePlane(s.outputSize, HetMem::FMT_8UC1);
}

}  // namespace vmo
