// Infrared window model.
#include "depth/IRModel.h"

// Configures the shared window histogram for infrared, with plane index 3 counted from 0.
IRModel::IRModel(int imageWidth, int imageHeight, int top, int bottom, int left, int right)
    : WindowHistogramModel(kBinCount, 3, kBinWidth, imageWidth, imageHeight, top, bottom, left, right) {}
