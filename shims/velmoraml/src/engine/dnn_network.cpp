// Graph to OpenCV dnn layers: weights are reordered from the model's OHWI to the dnn module's OIHW.
#include "engine/dnn_network.h"

#include <mutex>

#include "engine/add_layer.h"
#include "engine/channel_scale_layer.h"
#include "engine/direct_conv_layer.h"
#include "engine/global_average_layer.h"
#include "engine/pointwise_conv_layer.h"
#include "engine/transpose_conv_layer.h"

namespace vmo::ml {

namespace {

// Walks the graph's operations in list order and gives each one an OpenCV dnn layer, plus a second
// layer where a fused activation is wanted. Two tables tie this together: pins_ holds the id of
// the layer that currently produces a tensor, layerOfTensor holds its name, and both move on when
// an activation takes over. Inputs are looked up in pins_, so an operation must come after those
// that compute its inputs, or the build ends in a ModelError.
void registerLayers() {
  static std::once_flag once;
  // The layer factory is shared by the whole process, so registration runs once however many
  // networks are built, and a thread arriving meanwhile waits until it is done.
  std::call_once(once, [] {
    cv::dnn::LayerFactory::registerLayer(PointwiseConvLayer::kType, PointwiseConvLayer::create);
    cv::dnn::LayerFactory::registerLayer(DirectConvLayer::kType, DirectConvLayer::create);
    cv::dnn::LayerFactory::registerLayer(TransposeConvLayer::kType, TransposeConvLayer::create);
    cv::dnn::LayerFactory::registerLayer(AddLayer::kType, AddLayer::create);
    cv::dnn::LayerFactory::registerLayer(ChannelScaleLayer::kType, ChannelScaleLayer::create);
    cv::dnn::LayerFactory::registerLayer(GlobalAverageLayer::kType, GlobalAverageLayer::create);
  });
}

class Builder {
public:
  explicit Builder(const SegGraph& g) : g_(g) {
    registerLayers();
    out_.layerOfTensor.assign(g.tensors.size(), std::string());
    // -1 marks a tensor without a layer. Constants keep it, so wiring one in as a layer input
    // raises ModelError in layerFor.
    pins_.assign(g.tensors.size(), -1);
    out_.net.setInputsNames({"input"});
    pins_[static_cast<size_t>(g.input)] = 0;  // the network's input layer
    out_.inputHeight = g.inputHeight();
    out_.inputWidth = g.inputWidth();
  }

  DnnNetwork build() {
    for (size_t i = 0; i < g_.ops.size(); ++i) addOp(i, g_.ops[i]);
    // Read only after the last operation, because an activation renames its tensor's producer. The
    // input tensor has a pin but no name, so a graph that outputs its own input is rejected here.
    out_.outputLayer = out_.layerOfTensor[static_cast<size_t>(g_.output)];
    if (out_.outputLayer.empty()) throw ModelError("model output is not computed by the network");
    out_.net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    out_.net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return std::move(out_);
  }

private:
  int layerFor(int tensor) const {
    const int id = pins_[static_cast<size_t>(tensor)];
    if (id < 0) throw ModelError("tensor '" + g_.tensor(tensor).name + "' has no layer");
    return id;
  }

  // Adds a layer fed by the given tensors and makes it the producer of `tensor`.
  int add(const std::string& name, const std::string& type, cv::dnn::LayerParams& p, const std::vector<int>& inputs,
          int tensor) {
    p.name = name;
    p.type = type;
    const int id = out_.net.addLayer(name, type, p);
    for (size_t k = 0; k < inputs.size(); ++k) out_.net.connect(layerFor(inputs[k]), 0, id, static_cast<int>(k));
    pins_[static_cast<size_t>(tensor)] = id;
    out_.layerOfTensor[static_cast<size_t>(tensor)] = name;
    return id;
  }

  // Inserts the activation behind the tensor's present producer and then makes it the producer, so
  // later readers get the activated values: op3:x is followed by op3:x/act. The base layer must
  // already be added, as layerFor needs its pin.
  void addActivation(const std::string& base, Activation a, int tensor) {
    if (a == Activation::None) return;
    cv::dnn::LayerParams p;
    const std::string name = base + "/act";
    const int from = layerFor(tensor);
    if (a == Activation::Relu6) {
      p.set("min_value", 0.0f);
      p.set("max_value", 6.0f);
    }
    p.name = name;
    p.type = a == Activation::Relu ? "ReLU" : "ReLU6";
    const int id = out_.net.addLayer(name, p.type, p);
    out_.net.connect(from, 0, id, 0);
    pins_[static_cast<size_t>(tensor)] = id;
    out_.layerOfTensor[static_cast<size_t>(tensor)] = name;
  }

  static void setPads(cv::dnn::LayerParams& p, AxisPadding h, AxisPadding w) {
    p.set("pad_t", h.begin);
    p.set("pad_b", h.end);
    p.set("pad_l", w.begin);
    p.set("pad_r", w.end);
  }

  AxisPadding pad(const GraphOp& op, int in, int out, int k, int s, int d) const {
    return op.padding == Padding::Same ? SamePadding(in, out, k, s, d) : AxisPadding{};
  }

  static cv::Mat row(const std::vector<float>& v) {
    // The Mat header only borrows the vector's memory; clone gives the blob its own copy, so the
    // network does not depend on the graph's lifetime.
    return cv::Mat(1, static_cast<int>(v.size()), CV_32F, const_cast<float*>(v.data())).clone();
  }

  void addConv(const std::string& name, const GraphOp& op) {
    const GraphTensor& x = g_.tensor(op.inputs[0]);
    const GraphTensor& w = g_.tensor(op.inputs[1]);
    const GraphTensor& y = g_.tensor(op.output);
    const bool depthwise = op.kind == OpKind::DepthwiseConv2D;
    const int kh = w.dim(1), kw = w.dim(2), ci = x.dim(3), co = y.dim(3);
    const int perGroup = depthwise ? 1 : ci;
    const int wsz[] = {co, perGroup, kh, kw};
    cv::Mat weights(4, wsz, CV_32F);
    float* dst = weights.ptr<float>();
    for (int o = 0; o < co; ++o)
      for (int i = 0; i < perGroup; ++i)
        for (int ky = 0; ky < kh; ++ky)
          for (int kx = 0; kx < kw; ++kx) {
            // Dense weights keep the input channel last, depthwise ones the output channel. Dense
            // with kh = kw = 3, ci = 4: o = 1, ky = 2, kx = 0, i = 3 reads ((1 x 3 + 2) x 3 + 0) x
            // 4 + 3 = 63. Depthwise with kw = 3, co = 8: ky = 1, kx = 2, o = 5 reads (3 + 2) x 8 +
            // 5 = 45. dst simply advances, so the loop order must match wsz.
            const size_t src = depthwise ? (static_cast<size_t>(ky) * kw + kx) * co + o
                                         : ((static_cast<size_t>(o) * kh + ky) * kw + kx) * ci + i;
            *dst++ = w.values[src];
          }
    const AxisPadding ph = pad(op, x.dim(1), y.dim(1), kh, op.strideH, op.dilationH);
    const AxisPadding pw = pad(op, x.dim(2), y.dim(2), kw, op.strideW, op.dilationW);
    cv::dnn::LayerParams p;
    p.blobs = {weights, row(g_.tensor(op.inputs[2]).values)};
    // A 1x1 window at stride 1 needs no padding, and dilation means nothing for a single tap, so
    // this path passes the blobs alone.
    const bool pointwise = !depthwise && kh == 1 && kw == 1 && op.strideH == 1 && op.strideW == 1;
    if (pointwise) {
      add(name, PointwiseConvLayer::kType, p, {op.inputs[0]}, op.output);
    } else {
      // Our direct convolution pads asymmetrically, as a strided "same" window needs; the
      // dnn module's own convolution pads both sides alike.
      p.set("kernel_h", kh);
      p.set("kernel_w", kw);
      p.set("stride_h", op.strideH);
      p.set("stride_w", op.strideW);
      p.set("dilation_h", op.dilationH);
      p.set("dilation_w", op.dilationW);
      setPads(p, ph, pw);
      p.set("group", depthwise ? ci : 1);
      add(name, DirectConvLayer::kType, p, {op.inputs[0]}, op.output);
    }
    addActivation(name, op.activation, op.output);
  }

  void addTransposeConv(const std::string& name, const GraphOp& op) {
    const GraphTensor& x = g_.tensor(op.inputs[0]);
    const GraphTensor& w = g_.tensor(op.inputs[1]);
    const GraphTensor& y = g_.tensor(op.output);
    const int kh = w.dim(1), kw = w.dim(2), ci = x.dim(3), co = y.dim(3);
    // Weights go as [in, out, kh, kw].
    const int wsz[] = {ci, co, kh, kw};
    cv::Mat weights(4, wsz, CV_32F);
    float* dst = weights.ptr<float>();
    for (int i = 0; i < ci; ++i)
      for (int o = 0; o < co; ++o)
        for (int ky = 0; ky < kh; ++ky)
          for (int kx = 0; kx < kw; ++kx) *dst++ = w.values[((static_cast<size_t>(o) * kh + ky) * kw + kx) * ci + i];
    // The full output is (in - 1) x stride + kernel; "same" padding cuts max(0, full - out) from
    // it, the smaller half at the start.
    auto padBegin = [&](int in, int out, int k, int s) {
      // With in = 4, s = 2, k = 3, out = 8 the full length is 9, the cut is 1 and the start gets 1
      // / 2 = 0, leaving the extra cell at the end. A kernel shorter than the stride can make the
      // difference negative (k = 1 gives 7 - 8), hence the max.
      return op.padding == Padding::Same ? std::max(0, (in - 1) * s + k - out) / 2 : 0;
    };
    cv::dnn::LayerParams p;
    p.set("kernel_h", kh);
    p.set("kernel_w", kw);
    p.set("stride_h", op.strideH);
    p.set("stride_w", op.strideW);
    p.set("pad_t", padBegin(x.dim(1), y.dim(1), kh, op.strideH));
    p.set("pad_l", padBegin(x.dim(2), y.dim(2), kw, op.strideW));
    // The size is passed explicitly because the stride makes it ambiguous: with "same" padding and
    // stride 2, outputs of 7 and 8 both correspond to 4 inputs.
    p.set("out_h", y.dim(1));
    p.set("out_w", y.dim(2));
    p.blobs = {weights, row(g_.tensor(op.inputs[2]).values)};
    add(name, TransposeConvLayer::kType, p, {op.inputs[0]}, op.output);
  }

  // Cases that break go on to addActivation at the end; those that return bypass it, addConv
  // having made that call itself.
  void addOp(size_t index, const GraphOp& op) {
    const std::string name = "op" + std::to_string(index) + ":" + g_.tensor(op.output).name;
    cv::dnn::LayerParams p;
    switch (op.kind) {
      case OpKind::Conv2D:
      case OpKind::DepthwiseConv2D: addConv(name, op); return;
      case OpKind::TransposeConvBias: addTransposeConv(name, op); return;
      case OpKind::Add: add(name, AddLayer::kType, p, op.inputs, op.output); break;
      case OpKind::Mul: {
        const GraphTensor& a = g_.tensor(op.inputs[0]);
        const GraphTensor& b = g_.tensor(op.inputs[1]);
        if (a.shape == b.shape) {
          p.set("operation", "prod");
          add(name, "Eltwise", p, op.inputs, op.output);
        } else {
          // Per-channel factor: the smaller operand is [1, 1, 1, C].
          const bool aBig = a.elements() > b.elements();
          // The larger operand goes to pin 0 and the factors to pin 1, whichever way round the
          // graph lists them: [1, 1, 1, 16] times [1, 32, 32, 16] is swapped.
          add(name, ChannelScaleLayer::kType, p, {aBig ? op.inputs[0] : op.inputs[1], aBig ? op.inputs[1] : op.inputs[0]},
              op.output);
        }
        break;
      }
      case OpKind::HardSwish: add(name, "HardSwish", p, op.inputs, op.output); return;
      case OpKind::Relu: add(name, "ReLU", p, op.inputs, op.output); return;
      case OpKind::Logistic: add(name, "Sigmoid", p, op.inputs, op.output); return;
      case OpKind::AveragePool2D: {
        const GraphTensor& x = g_.tensor(op.inputs[0]);
        const GraphTensor& y = g_.tensor(op.output);
        p.set("pool", "ave");
        // A single unpadded window over the whole plane, such as 7x7 on a 7x7 input, is a plain
        // mean per channel, so the stride plays no part.
        if (y.dim(1) == 1 && y.dim(2) == 1 && op.filterH == x.dim(1) && op.filterW == x.dim(2) &&
            op.padding == Padding::Valid) {
          add(name, GlobalAverageLayer::kType, p, {op.inputs[0]}, op.output);
          break;
        } else {
          p.set("kernel_h", op.filterH);
          p.set("kernel_w", op.filterW);
          p.set("stride_h", op.strideH);
          p.set("stride_w", op.strideW);
          setPads(p, pad(op, x.dim(1), y.dim(1), op.filterH, op.strideH, 1), pad(op, x.dim(2), y.dim(2), op.filterW, op.strideW, 1));
          p.set("ave_pool_padded_area", false);  // padded cells do not count, as in the model's definition
        }
        add(name, "Pooling", p, {op.inputs[0]}, op.output);
        break;
      }
      case OpKind::Mean: add(name, GlobalAverageLayer::kType, p, {op.inputs[0]}, op.output); break;
      case OpKind::ResizeBilinear: {
        const GraphTensor& y = g_.tensor(op.output);
        p.set("interpolation", "bilinear");
        p.set("height", y.dim(1));
        p.set("width", y.dim(2));
        p.set("align_corners", op.alignCorners);
        p.set("half_pixel_centers", op.halfPixelCenters);
        add(name, "Resize", p, {op.inputs[0]}, op.output);
        break;
      }
    }
    addActivation(name, op.activation, op.output);
  }

  const SegGraph& g_;
  DnnNetwork out_;
  std::vector<int> pins_;  // layer id producing each tensor (output 0)
};

}  // namespace

// OpenCV's failures are rethrown as ModelError, so callers handle one type; a ModelError raised by
// the builder passes through unchanged.
DnnNetwork BuildDnnNetwork(const SegGraph& graph) {
  try {
    return Builder(graph).build();
  } catch (const cv::Exception& e) {
    throw ModelError(std::string("cannot build the network: ") + e.what());
  }
}

}  // namespace vmo::ml
