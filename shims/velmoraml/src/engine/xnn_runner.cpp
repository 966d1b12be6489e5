// Graph to XNNPACK subgraph: every operation maps onto one node with the model's own padding and
// fused activation; constants are handed over in place (XNNPACK packs them once at runtime creation).
#include "engine/xnn_runner.h"

#include <cmath>
#include <limits>
#include <string>

#include <pthreadpool.h>
#include <xnnpack.h>

namespace vmo::ml {

namespace {

constexpr uint32_t kInputId = 0, kOutputId = 1;

bool InitializeOnce() {
  static const bool ok = xnn_initialize(nullptr) == xnn_status_success;
  return ok;
}

struct SubgraphDeleter {
  void operator()(xnn_subgraph* s) const { xnn_delete_subgraph(s); }
};

void check(xnn_status status, const char* what) {
  if (status != xnn_status_success) throw ModelError(std::string("XNNPACK refused the network at ") + what);
}

struct Range {
  float min = -std::numeric_limits<float>::infinity();
  float max = std::numeric_limits<float>::infinity();
};

Range rangeOf(Activation a) {
  switch (a) {
    case Activation::None: return {};
    case Activation::Relu: return {0.0f, std::numeric_limits<float>::infinity()};
    case Activation::Relu6: return {0.0f, 6.0f};
  }
  return {};
}

}  // namespace

void XnnRunner::RuntimeDeleter::operator()(xnn_runtime* r) const { xnn_delete_runtime(r); }
void XnnRunner::PoolDeleter::operator()(pthreadpool* p) const { pthreadpool_destroy(p); }

bool XnnRunner::Available() { return InitializeOnce(); }

XnnRunner::XnnRunner(const SegGraph& g, int threads) : threads_(std::max(threads, 1)) {
  if (!InitializeOnce()) throw ModelError("XNNPACK does not run on this processor");
  inputHeight_ = g.inputHeight();
  inputWidth_ = g.inputWidth();
  // XNNPACK's kernels may read a little past the end of a tensor.
  constexpr size_t kSlack = XNN_EXTRA_BYTES / sizeof(float) + 1;
  input_.assign(static_cast<size_t>(g.tensor(g.input).elements()) + kSlack, 0.0f);
  output_.assign(static_cast<size_t>(g.tensor(g.output).elements()) + kSlack, 0.0f);

  xnn_subgraph_t raw = nullptr;
  check(xnn_create_subgraph(2, 0, &raw), "subgraph creation");
  std::unique_ptr<xnn_subgraph, SubgraphDeleter> subgraph(raw);

  // Values: the input and output external, constants static, the rest internal; made on first use.
  std::vector<uint32_t> ids(g.tensors.size(), XNN_INVALID_VALUE_ID);
  auto value = [&](int t) -> uint32_t {
    uint32_t& id = ids.at(static_cast<size_t>(t));
    if (id != XNN_INVALID_VALUE_ID) return id;
    const GraphTensor& tensor = g.tensor(t);
    std::vector<size_t> dims(tensor.shape.begin(), tensor.shape.end());
    uint32_t external = XNN_INVALID_VALUE_ID, flags = 0;
    if (t == g.input) {
      external = kInputId;
      flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
    } else if (t == g.output) {
      external = kOutputId;
      flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
    }
    if (tensor.constant && tensor.values.empty()) throw ModelError("a constant operand that is not float: " + tensor.name);
    check(xnn_define_tensor_value(subgraph.get(), xnn_datatype_fp32, dims.size(), dims.data(),
                                  tensor.constant ? tensor.values.data() : nullptr, external, flags, &id),
          tensor.name.c_str());
    return id;
  };
  value(g.input);
  value(g.output);

  for (const GraphOp& op : g.ops) {
    const std::string what = OpKindName(op.kind);
    const Range range = rangeOf(op.activation);
    const uint32_t out = value(op.output);
    switch (op.kind) {
      case OpKind::Conv2D:
      case OpKind::DepthwiseConv2D: {
        const GraphTensor& x = g.tensor(op.inputs[0]);
        const GraphTensor& w = g.tensor(op.inputs[1]);
        const GraphTensor& y = g.tensor(op.output);
        const int kh = w.dim(1), kw = w.dim(2);
        AxisPadding ph, pw;
        if (op.padding == Padding::Same) {
          ph = SamePadding(x.dim(1), y.dim(1), kh, op.strideH, op.dilationH);
          pw = SamePadding(x.dim(2), y.dim(2), kw, op.strideW, op.dilationW);
        }
        const uint32_t in = value(op.inputs[0]), filter = value(op.inputs[1]), bias = value(op.inputs[2]);
        if (op.kind == OpKind::DepthwiseConv2D) {
          check(xnn_define_depthwise_convolution_2d(subgraph.get(), ph.begin, pw.end, ph.end, pw.begin, kh, kw, op.strideH, op.strideW,
                                                    op.dilationH, op.dilationW, y.dim(3) / x.dim(3), x.dim(3), range.min,
                                                    range.max, in, filter, bias, out, 0),
                what.c_str());
        } else {
          check(xnn_define_convolution_2d(subgraph.get(), ph.begin, pw.end, ph.end, pw.begin, kh, kw, op.strideH, op.strideW,
                                          op.dilationH, op.dilationW, 1, x.dim(3), y.dim(3), range.min, range.max, in, filter,
                                          bias, out, 0),
                what.c_str());
        }
        break;
      }
      case OpKind::TransposeConvBias: {
        const GraphTensor& x = g.tensor(op.inputs[0]);
        const GraphTensor& w = g.tensor(op.inputs[1]);
        const GraphTensor& y = g.tensor(op.output);
        // The full output is (in - 1) x stride + kernel; what the output lacks of it is cut, the
        // smaller half at the start; what it has beyond it is XNNPACK's adjustment.
        auto axis = [&](int in, int outSize, int k, int s, uint32_t& begin, uint32_t& end, uint32_t& adjust) {
          const int cut = (in - 1) * s + k - outSize;
          begin = end = adjust = 0;
          if (cut >= 0) {
            begin = static_cast<uint32_t>(cut / 2);
            end = static_cast<uint32_t>(cut - cut / 2);
          } else if (-cut < s) {
            adjust = static_cast<uint32_t>(-cut);
          } else {
            throw ModelError("a transposed convolution output larger than XNNPACK can pad");
          }
        };
        uint32_t pt, pb, ah, pl, pr, aw;
        axis(x.dim(1), y.dim(1), w.dim(1), op.strideH, pt, pb, ah);
        axis(x.dim(2), y.dim(2), w.dim(2), op.strideW, pl, pr, aw);
        check(xnn_define_deconvolution_2d(subgraph.get(), pt, pr, pb, pl, ah, aw, w.dim(1), w.dim(2), op.strideH, op.strideW, 1, 1, 1,
                                          x.dim(3), y.dim(3), range.min, range.max, value(op.inputs[0]), value(op.inputs[1]),
                                          value(op.inputs[2]), out, 0),
              what.c_str());
        break;
      }
      case OpKind::Add:
        check(xnn_define_add2(subgraph.get(), range.min, range.max, value(op.inputs[0]), value(op.inputs[1]), out, 0), what.c_str());
        break;
      case OpKind::Mul:
        check(xnn_define_multiply2(subgraph.get(), range.min, range.max, value(op.inputs[0]), value(op.inputs[1]), out, 0),
              what.c_str());
        break;
      case OpKind::HardSwish:
        check(xnn_define_hardswish(subgraph.get(), value(op.inputs[0]), out, 0), what.c_str());
        break;
      case OpKind::Relu:
        check(xnn_define_clamp(subgraph.get(), 0.0f, std::numeric_limits<float>::infinity(), value(op.inputs[0]), out, 0),
              what.c_str());
        break;
      case OpKind::Logistic:
        check(xnn_define_sigmoid(subgraph.get(), value(op.inputs[0]), out, 0), what.c_str());
        break;
      case OpKind::AveragePool2D: {
        const GraphTensor& x = g.tensor(op.inputs[0]);
        const GraphTensor& y = g.tensor(op.output);
        if (op.padding == Padding::Valid && op.filterH == x.dim(1) && op.filterW == x.dim(2)) {  // one window over all
          check(xnn_define_global_average_pooling_2d(subgraph.get(), range.min, range.max, value(op.inputs[0]), out, 0), what.c_str());
          break;
        }
        // A padded window averages over its inside cells only, as XNNPACK's does.
        AxisPadding ph, pw;
        if (op.padding == Padding::Same) {
          ph = SamePadding(x.dim(1), y.dim(1), op.filterH, op.strideH, 1);
          pw = SamePadding(x.dim(2), y.dim(2), op.filterW, op.strideW, 1);
        }
        check(xnn_define_average_pooling_2d(subgraph.get(), ph.begin, pw.end, ph.end, pw.begin, op.filterH, op.filterW, op.strideH,
                                            op.strideW, range.min, range.max, value(op.inputs[0]), out, 0),
              what.c_str());
        break;
      }
      case OpKind::Mean:
        check(xnn_define_global_average_pooling_2d(subgraph.get(), range.min, range.max, value(op.inputs[0]), out, 0), what.c_str());
        break;
      case OpKind::ResizeBilinear: {
        const GraphTensor& y = g.tensor(op.output);
        const uint32_t flags = op.alignCorners ? XNN_FLAG_ALIGN_CORNERS : op.halfPixelCenters ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
        check(xnn_define_static_resize_bilinear_2d(subgraph.get(), y.dim(1), y.dim(2), value(op.inputs[0]), out, flags), what.c_str());
        break;
      }
    }
  }

  if (threads_ > 1) {
    pool_.reset(pthreadpool_create(static_cast<size_t>(threads_)));
    if (!pool_) throw ModelError("no worker threads for XNNPACK");
  }
  // Workers yield between passes instead of spinning: a pass comes once a camera frame.
  xnn_runtime_t runtime = nullptr;
  check(xnn_create_runtime_v2(subgraph.get(), pool_.get(), XNN_FLAG_YIELD_WORKERS, &runtime), "runtime creation");
  runtime_.reset(runtime);
  const xnn_external_value externals[] = {{kInputId, input_.data()}, {kOutputId, output_.data()}};
  check(xnn_setup_runtime(runtime_.get(), 2, externals), "runtime set-up");
}

XnnRunner::~XnnRunner() = default;

void XnnRunner::Run() {
  if (xnn_invoke_runtime(runtime_.get()) != xnn_status_success) throw ModelError("XNNPACK failed to run the network");
}

}  // namespace vmo::ml
