// Depth window model.
#include "depth/DepthModel.h"

// Sets up the base histogram with the depth bins; 2 picks the third plane.
DepthModel::DepthModel(int imageWidth, int imageHeight, int top, int bottom, int left, int right)
    : WindowHistogramModel(kBinCount, 2, kBinWidth, imageWidth, imageHeight, top, bottom, left, right) {}
