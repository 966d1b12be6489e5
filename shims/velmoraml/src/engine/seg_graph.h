// The segmentation network as read from a model file: float tensors in NHWC order and their operations.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vmo::ml {

// A model file that is missing, damaged, altered or asks for what the engine cannot run.
class ModelError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Caps on what a model may declare; the shipped models stay far below them.
constexpr int kMaxDimension = 16384;
constexpr int64_t kMaxElements = int64_t{1} << 26;

struct GraphTensor {
  std::string name;
  std::vector<int> shape;     // NHWC for activations; the file's own layout for constants
  bool constant = false;
  std::vector<float> values;  // constant float data (half-precision weights already widened)
  std::vector<int32_t> ints;  // constant int32 data (sizes, axes)

  int64_t elements() const;
  // N, H, W, C of a rank-4 tensor.
  int dim(int i) const { return shape.at(static_cast<size_t>(i)); }
};

enum class OpKind {
  Conv2D,
  DepthwiseConv2D,
  TransposeConvBias,  // transposed convolution with bias (the custom operator of the models)
  Add,
  Mul,
  HardSwish,
  Relu,
  Logistic,
  AveragePool2D,
  Mean,  // over height and width, dimensions kept
  ResizeBilinear,
};

enum class Padding { Same, Valid };
enum class Activation { None, Relu, Relu6 };

struct GraphOp {
  OpKind kind = OpKind::Relu;
  std::vector<int> inputs;  // tensor indices; weights and bias follow the data input
  int output = -1;
  Padding padding = Padding::Same;
  int strideH = 1, strideW = 1;
  int dilationH = 1, dilationW = 1;
  int filterH = 1, filterW = 1;  // pooling window
  Activation activation = Activation::None;
  bool alignCorners = false;
  bool halfPixelCenters = false;
};

// Begin and end padding of one spatial axis, as the model file's padding rule gives them.
struct AxisPadding {
  int begin = 0;
  int end = 0;
};
AxisPadding SamePadding(int in, int out, int kernel, int stride, int dilation);

const char* OpKindName(OpKind kind);

struct SegGraph {
  std::vector<GraphTensor> tensors;
  std::vector<GraphOp> ops;  // in execution order
  int input = -1;            // [1, H, W, 3] float RGB
  int output = -1;           // [1, H, W, 1] float person probability
  std::string description;

  const GraphTensor& tensor(int i) const { return tensors.at(static_cast<size_t>(i)); }
  int inputHeight() const { return tensor(input).dim(1); }
  int inputWidth() const { return tensor(input).dim(2); }

  // Checks that every operation's operands exist, are computed before use and that all shapes
  // agree with what the operation computes. Raises ModelError otherwise.
  void Validate() const;
};

}  // namespace vmo::ml
