// WindowModels: the infrared or depth window model that a mean-shift tracker pairs, chosen by whether the infrared plane is used.
#pragma once

#include <memory>

#include "depth/Model.h"

// An IRModel when infrared is set, else a DepthModel, over the box (top, bottom, left, right).
// Throws std::invalid_argument as the models' constructors do.
std::unique_ptr<Model> MakeWindowModel(bool infrared, int imageWidth, int imageHeight, int top, int bottom, int left,
                                       int right);
