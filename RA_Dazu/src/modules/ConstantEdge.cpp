// ConstantEdge: the constant added to both edge planes.
#include "modules/ConstantEdge.h"

#include <opencv2/core.hpp>

#include "ue/ParamReaders.h"
#include "utils/het_mem.h"

// Raises or lowers both edge planes in place by one configured constant, independent of the
// frame's content; at the default of 0 their values stay as they are.
ConstantEdge::ConstantEdge(const ParamMap& params)
    : EdgeWeightModule("Constant", params), constant_(GetFloatParam(params, "constant", 0.0f)) {}

void ConstantEdge::AddEdgeWeightsSimple(const vmo::Frame& /*frame*/, vmo::HetMem& horizontal,
                                        vmo::HetMem& vertical) {
  cv::add(horizontal.Mat(), cv::Scalar(constant_), horizontal.Mat());
  cv::add(vertical.Mat(), cv::Scalar(constant_), vertical.Mat());
}
