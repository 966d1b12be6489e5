// Shape checks of the segmentation network: every later stage relies on them instead of re-checking.
#include "engine/seg_graph.h"

#include <algorithm>
#include <sstream>

namespace vmo::ml {

namespace {

// Error texts show a shape as [1,256,256,3]; an empty one gives [].
std::string shapeText(const std::vector<int>& s) {
  std::ostringstream os;
  os << '[';
  for (size_t i = 0; i < s.size(); ++i) os << (i ? "," : "") << s[i];
  os << ']';
  return os.str();
}

// Throws without returning, so the code after a check in Validate may rely on what was checked.
[[noreturn]] void fail(size_t opIndex, const GraphOp& op, const std::string& what) {
  throw ModelError("model operation " + std::to_string(opIndex) + " (" + OpKindName(op.kind) + "): " + what);
}

// Output size of a window sliding over `in` with the model file's padding rule.
int windowOutput(int in, int kernel, int stride, int dilation, Padding padding) {
  // Same padding rounds up and ignores the window: 5 cells at stride 2 give (5 + 1) / 2 = 3.
  if (padding == Padding::Same) return (in + stride - 1) / stride;
  // Dilation spreads the kernel, so 3 taps at dilation 2 span 5 cells; 7 cells at stride 2 then
  // hold (7 - 5) / 2 + 1 = 2 windows. A span longer than the input gives 0, which callers reject.
  const int effective = (kernel - 1) * dilation + 1;
  return in < effective ? 0 : (in - effective) / stride + 1;
}

}  // namespace

// An empty shape counts as one element, the empty product.
int64_t GraphTensor::elements() const {
  int64_t n = 1;
  for (int d : shape) n *= d;
  return n;
}

// The padding needed for the last window to fit, or none when the windows already end inside the
// input. An odd cell goes to the end: 6 cells to 3 with kernel 3 and stride 2 need (3 - 1) * 2 + 3
// - 6 = 1, giving begin 0 and end 1.
AxisPadding SamePadding(int in, int out, int kernel, int stride, int dilation) {
  const int effective = (kernel - 1) * dilation + 1;
  const int total = std::max(0, (out - 1) * stride + effective - in);
  return {total / 2, total - total / 2};
}

const char* OpKindName(OpKind kind) {
  switch (kind) {
    case OpKind::Conv2D: return "CONV_2D";
    case OpKind::DepthwiseConv2D: return "DEPTHWISE_CONV_2D";
    case OpKind::TransposeConvBias: return "Convolution2DTransposeBias";
    case OpKind::Add: return "ADD";
    case OpKind::Mul: return "MUL";
    case OpKind::HardSwish: return "HARD_SWISH";
    case OpKind::Relu: return "RELU";
    case OpKind::Logistic: return "LOGISTIC";
    case OpKind::AveragePool2D: return "AVERAGE_POOL_2D";
    case OpKind::Mean: return "MEAN";
    case OpKind::ResizeBilinear: return "RESIZE_BILINEAR";
  }
  return "?";
}

// Walks the operations in list order and throws at the first broken rule. Indices are checked
// before tensors are looked up, and operand counts and ranks before dimensions are read, so a bad
// model ends in a ModelError that names the cause.
void SegGraph::Validate() const {
  const size_t n = tensors.size();
  auto inRange = [n](int t) { return t >= 0 && static_cast<size_t>(t) < n; };
  if (!inRange(input) || !inRange(output)) throw ModelError("model input or output tensor is missing");
  for (const GraphTensor& t : tensors) {
    if (t.shape.size() > 4) throw ModelError("tensor '" + t.name + "' has more than four dimensions");
    for (int d : t.shape)
      if (d < 1 || d > kMaxDimension) throw ModelError("tensor '" + t.name + "' has a dimension out of range");
    // Four dimensions of at most 16384 multiply to at most 2^56, so the 64-bit product cannot
    // overflow before it meets the cap. This relies on the two checks above coming first.
    if (t.elements() > kMaxElements) throw ModelError("tensor '" + t.name + "' is too large");
  }
  const GraphTensor& in = tensor(input);
  // The rank test must precede dim(), whose at() would otherwise throw std::out_of_range instead
  // of a ModelError.
  if (in.constant || in.shape.size() != 4 || in.dim(0) != 1 || in.dim(3) != 3)
    throw ModelError("model input must be one RGB picture, is " + shapeText(in.shape));
  const GraphTensor& out = tensor(output);
  if (out.shape.size() != 4 || out.dim(0) != 1 || out.dim(3) != 1)
    throw ModelError("model output must be one mask channel, is " + shapeText(out.shape));

  // Marks the tensors that have a value at the current operation: constants and the network input
  // from the start, an output once its operation has passed. This proves that list order is a
  // workable execution order.
  std::vector<bool> ready(n, false);
  for (size_t t = 0; t < n; ++t) ready[t] = tensors[t].constant;
  ready[static_cast<size_t>(input)] = true;

  for (size_t i = 0; i < ops.size(); ++i) {
    const GraphOp& op = ops[i];
    for (int t : op.inputs) {
      if (!inRange(t)) fail(i, op, "input tensor out of range");
      if (!ready[static_cast<size_t>(t)]) fail(i, op, "reads tensor '" + tensor(t).name + "' before it is computed");
    }
    if (!inRange(op.output)) fail(i, op, "output tensor out of range");
    // Gives each tensor at most one writer, and keeps constants and the network input from being
    // overwritten. An operation writing its own input fails here too, since that input had to be
    // ready.
    if (ready[static_cast<size_t>(op.output)]) fail(i, op, "writes a tensor that already has a value");
    const GraphTensor& o = tensor(op.output);
    if (o.shape.size() != 4 || o.dim(0) != 1) fail(i, op, "output must be one rank-4 image, is " + shapeText(o.shape));

    // Has to run in each case before op.inputs is indexed there.
    auto need = [&](size_t count) {
      if (op.inputs.size() != count) fail(i, op, "expects " + std::to_string(count) + " inputs");
    };
    auto activationIn = [&](int t) -> const GraphTensor& {
      const GraphTensor& x = tensor(t);
      if (x.constant || x.shape.size() != 4 || x.dim(0) != 1)
        fail(i, op, "data input must be one rank-4 image, is " + shapeText(x.shape));
      return x;
    };
    // The value count must match the shape. Integer tensors fail on it: dimensions are at least 1,
    // so elements() is at least 1 while values is empty.
    auto constIn = [&](int t, size_t rank) -> const GraphTensor& {
      const GraphTensor& c = tensor(t);
      if (!c.constant || c.shape.size() != rank || static_cast<int64_t>(c.values.size()) != c.elements())
        fail(i, op, "tensor '" + c.name + "' must be constant float data of rank " + std::to_string(rank));
      return c;
    };
    auto expectShape = [&](const std::vector<int>& want) {
      if (o.shape != want) fail(i, op, "output shape " + shapeText(o.shape) + ", computed " + shapeText(want));
    };
    // Must run before the output sizes are computed: strides of at least 1 rule out a division by
    // zero, and the upper limits keep the int arithmetic in range. The widest span is 1023 * 64 +
    // 1 = 65473 cells, the longest transposed output 16384 * 1024 = 2^24.
    auto checkGeometry = [&](int kh, int kw) {
      if (op.strideH < 1 || op.strideW < 1 || op.strideH > 1024 || op.strideW > 1024 || op.dilationH < 1 ||
          op.dilationW < 1 || op.dilationH > 64 || op.dilationW > 64 || kh < 1 || kw < 1 || kh > 1024 || kw > 1024)
        fail(i, op, "unsupported stride, dilation or window");
    };

    switch (op.kind) {
      case OpKind::Conv2D:
      case OpKind::DepthwiseConv2D: {
        need(3);
        const GraphTensor& x = activationIn(op.inputs[0]);
        const GraphTensor& w = constIn(op.inputs[1], 4);
        const GraphTensor& b = constIn(op.inputs[2], 1);
        checkGeometry(w.dim(1), w.dim(2));
        int co;
        if (op.kind == OpKind::Conv2D) {
          if (w.dim(3) != x.dim(3)) fail(i, op, "weights do not match the input channels");
          // Convolution weights are laid out as output channels, height, width, input channels.
          co = w.dim(0);
        } else {
          // Depthwise weights hold the output channels last, a whole multiple of the input's: 16
          // inputs may give 32 outputs but not 24.
          co = w.dim(3);
          if (w.dim(0) != 1 || co % x.dim(3) != 0) fail(i, op, "weights do not match the input channels");
        }
        if (b.dim(0) != co) fail(i, op, "bias does not match the output channels");
        const int ho = windowOutput(x.dim(1), w.dim(1), op.strideH, op.dilationH, op.padding);
        const int wo = windowOutput(x.dim(2), w.dim(2), op.strideW, op.dilationW, op.padding);
        // Only Valid padding can give 0 here. The shape comparison would reject it as well, but
        // without naming the cause.
        if (ho < 1 || wo < 1) fail(i, op, "window larger than the input");
        expectShape({1, ho, wo, co});
        break;
      }
      case OpKind::TransposeConvBias: {
        need(3);
        const GraphTensor& x = activationIn(op.inputs[0]);
        const GraphTensor& w = constIn(op.inputs[1], 4);
        const GraphTensor& b = constIn(op.inputs[2], 1);
        checkGeometry(w.dim(1), w.dim(2));
        if (w.dim(3) != x.dim(3)) fail(i, op, "weights do not match the input channels");
        if (b.dim(0) != w.dim(0)) fail(i, op, "bias does not match the output channels");
        const bool same = op.padding == Padding::Same;
        // The inverse of the sliding window: 16 rows at stride 2 become 32 with Same padding, and
        // 15 * 2 + 3 = 33 with Valid and a kernel of 3.
        const int ho = same ? x.dim(1) * op.strideH : (x.dim(1) - 1) * op.strideH + w.dim(1);
        const int wo = same ? x.dim(2) * op.strideW : (x.dim(2) - 1) * op.strideW + w.dim(2);
        expectShape({1, ho, wo, w.dim(0)});
        break;
      }
      case OpKind::Add: {
        need(2);
        const GraphTensor& a = activationIn(op.inputs[0]);
        const GraphTensor& b = activationIn(op.inputs[1]);
        if (a.shape != b.shape) fail(i, op, "operand shapes differ");
        expectShape(a.shape);
        break;
      }
      case OpKind::Mul: {
        need(2);
        const GraphTensor& a = activationIn(op.inputs[0]);
        const GraphTensor& b = activationIn(op.inputs[1]);
        // Same shapes, or one operand a per-channel factor [1,1,1,C] of the other.
        const GraphTensor& big = a.elements() >= b.elements() ? a : b;
        // On a tie `a` counts as the big one, which is harmless: a [1,1,1,C] factor with as many
        // elements as its partner has the same shape. For [1,32,32,24] times [1,1,1,24] the output
        // keeps the first shape, whichever operand comes first.
        const GraphTensor& small = a.elements() >= b.elements() ? b : a;
        const bool perChannel = small.dim(1) == 1 && small.dim(2) == 1 && small.dim(3) == big.dim(3);
        if (a.shape != b.shape && !perChannel) fail(i, op, "operand shapes cannot be broadcast");
        expectShape(big.shape);
        break;
      }
      case OpKind::HardSwish:
      case OpKind::Relu:
      case OpKind::Logistic:
        need(1);
        expectShape(activationIn(op.inputs[0]).shape);
        break;
      case OpKind::AveragePool2D: {
        need(1);
        const GraphTensor& x = activationIn(op.inputs[0]);
        checkGeometry(op.filterH, op.filterW);
        // Pooling windows have no dilation, so 1 is passed and the span equals the filter size.
        const int ho = windowOutput(x.dim(1), op.filterH, op.strideH, 1, op.padding);
        const int wo = windowOutput(x.dim(2), op.filterW, op.strideW, 1, op.padding);
        if (ho < 1 || wo < 1) fail(i, op, "window larger than the input");
        expectShape({1, ho, wo, x.dim(3)});
        break;
      }
      case OpKind::Mean: {
        need(2);
        const GraphTensor& x = activationIn(op.inputs[0]);
        const GraphTensor& axes = tensor(op.inputs[1]);
        // Sorting a copy accepts the axes in either order, {2,1} as well as {1,2}. Other lists
        // fail, including a single axis or negative axis numbers.
        std::vector<int32_t> sorted = axes.ints;
        std::sort(sorted.begin(), sorted.end());
        if (!axes.constant || sorted != std::vector<int32_t>{1, 2}) fail(i, op, "only the mean over height and width is supported");
        expectShape({1, 1, 1, x.dim(3)});
        break;
      }
      case OpKind::ResizeBilinear: {
        need(2);
        const GraphTensor& x = activationIn(op.inputs[0]);
        const GraphTensor& size = tensor(op.inputs[1]);
        if (!size.constant || size.ints.size() != 2 || size.ints[0] < 1 || size.ints[1] < 1 || size.ints[0] > 16384 ||
            size.ints[1] > 16384)
          fail(i, op, "output size must be a constant pair of positive integers");
        // BilinearTaps would apply both flags at once, the corner scale together with the
        // half-cell shift.
        if (op.alignCorners && op.halfPixelCenters) fail(i, op, "align_corners and half_pixel_centers together");
        expectShape({1, size.ints[0], size.ints[1], x.dim(3)});
        break;
      }
    }
    // Set only after all checks, so later operations can rely on this tensor's shape as well as
    // its value.
    ready[static_cast<size_t>(op.output)] = true;
  }
  if (!ready[static_cast<size_t>(output)]) throw ModelError("model output is never computed");
}

}  // namespace vmo::ml
