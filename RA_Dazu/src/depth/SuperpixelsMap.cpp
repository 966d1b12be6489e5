// SuperpixelsMap: plane creation and reset between clusterings.
#include "depth/SuperpixelsMap.h"

#include <stdexcept>
#include <string>

// Sizes the four planes of a superpixel map and empties it for the next clustering. The
// constructor and Init both check the size first, so a refused size throws before Init has changed
// the map.
void SuperpixelsMap::RequireSize(int width, int height, const char* who) {
  // Cells are small patches; the cap keeps every plane and label table far from int limits.
  constexpr int kMaxSide = 4096;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    throw std::invalid_argument(std::string(who) + ": size " + std::to_string(width) + "x" + std::to_string(height) +
                                " outside 1.." + std::to_string(kMaxSide));
}

void SuperpixelsMap::EnsurePlane(cv::Mat& m, int rows, int cols, int type) {
  if (m.empty() || m.dims != 2 || m.rows != rows || m.cols != cols || m.type() != type) m.create(rows, cols, type);
}

SuperpixelsMap::SuperpixelsMap(int width, int height) {
  RequireSize(width, height, "SuperpixelsMap");
  // create takes rows before columns, hence height first, and does not clear the memory, so pixel
  // values are undefined until a clustering writes them.
  colorPatch.create(height, width, CV_8UC3);
  labels.create(height, width, CV_32S);
  confidence.create(height, width, CV_32F);
  boundary.create(height, width, CV_8U);
}

void SuperpixelsMap::Init(int width, int height) {
  RequireSize(width, height, "SuperpixelsMap::Init");
  // Count and records are emptied together so that neither describes superpixels of the previous
  // clustering.
  superpixelCount = 0;
  records.clear();
  EnsurePlane(colorPatch, height, width, CV_8UC3);
  EnsurePlane(labels, height, width, CV_32S);
  EnsurePlane(confidence, height, width, CV_32F);
  EnsurePlane(boundary, height, width, CV_8U);
}
