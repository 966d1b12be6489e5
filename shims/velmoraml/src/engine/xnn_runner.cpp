// Graph to XNNPACK subgraph: every operation maps onto one node with the model's own padding and
// fused activation; constants are handed over in place (XNNPACK packs them once at runtime creation).
#include "engine/xnn_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <pthreadpool.h>
#include <xnnpack.h>

#include "engine/task_pool.h"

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

// Adds operation `op` to `subgraph`; `value` gives the XNNPACK value of a tensor.
template <class Value>
void defineOp(xnn_subgraph_t subgraph, const SegGraph& g, const GraphOp& op, const Value& value) {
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
        check(xnn_define_depthwise_convolution_2d(subgraph, ph.begin, pw.end, ph.end, pw.begin, kh, kw, op.strideH, op.strideW,
                                                  op.dilationH, op.dilationW, y.dim(3) / x.dim(3), x.dim(3), range.min,
                                                  range.max, in, filter, bias, out, 0),
              what.c_str());
      } else {
        check(xnn_define_convolution_2d(subgraph, ph.begin, pw.end, ph.end, pw.begin, kh, kw, op.strideH, op.strideW,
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
      check(xnn_define_deconvolution_2d(subgraph, pt, pr, pb, pl, ah, aw, w.dim(1), w.dim(2), op.strideH, op.strideW, 1, 1, 1,
                                        x.dim(3), y.dim(3), range.min, range.max, value(op.inputs[0]), value(op.inputs[1]),
                                        value(op.inputs[2]), out, 0),
            what.c_str());
      break;
    }
    case OpKind::Add:
      check(xnn_define_add2(subgraph, range.min, range.max, value(op.inputs[0]), value(op.inputs[1]), out, 0), what.c_str());
      break;
    case OpKind::Mul:
      check(xnn_define_multiply2(subgraph, range.min, range.max, value(op.inputs[0]), value(op.inputs[1]), out, 0),
            what.c_str());
      break;
    case OpKind::HardSwish:
      check(xnn_define_hardswish(subgraph, value(op.inputs[0]), out, 0), what.c_str());
      break;
    case OpKind::Relu:
      check(xnn_define_clamp(subgraph, 0.0f, std::numeric_limits<float>::infinity(), value(op.inputs[0]), out, 0),
            what.c_str());
      break;
    case OpKind::Logistic:
      check(xnn_define_sigmoid(subgraph, value(op.inputs[0]), out, 0), what.c_str());
      break;
    case OpKind::AveragePool2D: {
      const GraphTensor& x = g.tensor(op.inputs[0]);
      const GraphTensor& y = g.tensor(op.output);
      if (op.padding == Padding::Valid && op.filterH == x.dim(1) && op.filterW == x.dim(2)) {  // one window over all
        check(xnn_define_global_average_pooling_2d(subgraph, range.min, range.max, value(op.inputs[0]), out, 0), what.c_str());
        break;
      }
      // A padded window averages over its inside cells only, as XNNPACK's does.
      AxisPadding ph, pw;
      if (op.padding == Padding::Same) {
        ph = SamePadding(x.dim(1), y.dim(1), op.filterH, op.strideH, 1);
        pw = SamePadding(x.dim(2), y.dim(2), op.filterW, op.strideW, 1);
      }
      check(xnn_define_average_pooling_2d(subgraph, ph.begin, pw.end, ph.end, pw.begin, op.filterH, op.filterW, op.strideH,
                                          op.strideW, range.min, range.max, value(op.inputs[0]), out, 0),
            what.c_str());
      break;
    }
    case OpKind::Mean:
      check(xnn_define_global_average_pooling_2d(subgraph, range.min, range.max, value(op.inputs[0]), out, 0), what.c_str());
      break;
    case OpKind::ResizeBilinear: {
      const GraphTensor& y = g.tensor(op.output);
      const uint32_t flags = op.alignCorners ? XNN_FLAG_ALIGN_CORNERS : op.halfPixelCenters ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
      check(xnn_define_static_resize_bilinear_2d(subgraph, y.dim(1), y.dim(2), value(op.inputs[0]), out, flags), what.c_str());
      break;
    }
  }
}

// A pointwise convolution without activation commutes with the bilinear resize before it (each
// output of the resize is a weighted mean whose weights sum to one), so with no more output than
// input channels it runs on the smaller picture, and the resize on no more channels than before.
SegGraph PointwiseBeforeResize(const SegGraph& graph) {
  SegGraph g = graph;
  std::vector<std::vector<size_t>> readers(g.tensors.size());
  for (size_t i = 0; i < g.ops.size(); ++i)
    for (int t : g.ops[i].inputs) readers[static_cast<size_t>(t)].push_back(i);
  for (size_t i = 0; i < g.ops.size(); ++i) {
    const GraphOp resize = g.ops[i];
    const size_t t = static_cast<size_t>(resize.output);
    if (resize.kind != OpKind::ResizeBilinear || resize.activation != Activation::None || resize.output == g.output ||
        readers[t].size() != 1)
      continue;
    const size_t j = readers[t][0];
    const GraphOp conv = g.ops[j];
    if (conv.kind != OpKind::Conv2D || conv.activation != Activation::None || conv.inputs[0] != resize.output ||
        conv.strideH != 1 || conv.strideW != 1)
      continue;
    const GraphTensor& w = g.tensor(conv.inputs[1]);
    const GraphTensor& x = g.tensor(resize.inputs[0]);
    if (w.dim(1) != 1 || w.dim(2) != 1 || w.dim(0) > x.dim(3)) continue;
    GraphTensor small;
    small.name = g.tensor(resize.output).name + "/pointwise";
    small.shape = {1, x.dim(1), x.dim(2), w.dim(0)};
    g.tensors.push_back(std::move(small));
    const int smallId = static_cast<int>(g.tensors.size()) - 1;
    g.ops[i] = conv;
    g.ops[i].inputs[0] = resize.inputs[0];
    g.ops[i].output = smallId;
    g.ops[j] = resize;
    g.ops[j].inputs[0] = smallId;
    g.ops[j].output = conv.output;
    readers.emplace_back();
  }
  g.Validate();
  return g;
}

// A ReLU whose operand only it reads, after an operation that clamps its own results, becomes
// that operation's activation: XNNPACK would fuse it itself, but only where the operand stays
// inside one runtime. The same maximum either way, so the same values.
SegGraph ActivationsFused(const SegGraph& graph) {
  SegGraph g = graph;
  std::vector<int> readers(g.tensors.size(), 0), producer(g.tensors.size(), -1);
  for (size_t i = 0; i < g.ops.size(); ++i) {
    for (int t : g.ops[i].inputs) ++readers[static_cast<size_t>(t)];
    producer[static_cast<size_t>(g.ops[i].output)] = static_cast<int>(i);
  }
  std::vector<bool> gone(g.ops.size(), false);
  for (size_t i = 0; i < g.ops.size(); ++i) {
    const GraphOp& relu = g.ops[i];
    if (relu.kind != OpKind::Relu) continue;
    const int t = relu.inputs[0];
    const int j = producer[static_cast<size_t>(t)];
    if (j < 0 || readers[static_cast<size_t>(t)] != 1 || t == g.output) continue;
    GraphOp& op = g.ops[static_cast<size_t>(j)];
    const bool clamps = op.kind == OpKind::Conv2D || op.kind == OpKind::DepthwiseConv2D || op.kind == OpKind::TransposeConvBias ||
                        op.kind == OpKind::Add || op.kind == OpKind::Mul || op.kind == OpKind::AveragePool2D ||
                        op.kind == OpKind::Mean;
    if (!clamps || op.activation != Activation::None) continue;
    op.activation = Activation::Relu;
    op.output = relu.output;
    producer[static_cast<size_t>(relu.output)] = j;
    gone[i] = true;
  }
  std::vector<GraphOp> kept;
  for (size_t i = 0; i < g.ops.size(); ++i)
    if (!gone[i]) kept.push_back(g.ops[i]);
  g.ops = std::move(kept);
  g.Validate();
  return g;
}

}  // namespace

void XnnRunner::RuntimeDeleter::operator()(xnn_runtime* r) const { xnn_delete_runtime(r); }
void XnnRunner::PoolDeleter::operator()(pthreadpool* p) const { pthreadpool_destroy(p); }

XnnRunner::Unit::Unit() = default;
XnnRunner::Unit::Unit(Unit&&) noexcept = default;
XnnRunner::Unit::~Unit() = default;

bool XnnRunner::Available() { return InitializeOnce(); }

XnnRunner::XnnRunner(const SegGraph& graph, int threads, bool ownSteps)
    : graph_(ownSteps ? ActivationsFused(PointwiseBeforeResize(graph)) : graph), threads_(std::max(threads, 1)) {
  const SegGraph& g = graph_;
  if (!InitializeOnce()) throw ModelError("XNNPACK does not run on this processor");
  inputHeight_ = g.inputHeight();
  inputWidth_ = g.inputWidth();
  if (threads_ > 1) {
    pool_.reset(pthreadpool_create(static_cast<size_t>(threads_)));
    if (!pool_) throw ModelError("no worker threads for XNNPACK");
  }

  // Units in execution order: runs of operations for XNNPACK, and our own steps between them.
  const size_t n = g.tensors.size();
  std::vector<std::vector<int>> consumers(n);
  for (size_t i = 0; i < g.ops.size(); ++i)
    for (int t : g.ops[i].inputs)
      if (!g.tensor(t).constant) consumers[static_cast<size_t>(t)].push_back(static_cast<int>(i));
  std::vector<bool> ready(n, false);
  ready[static_cast<size_t>(g.input)] = true;
  std::vector<int> unitOf(g.ops.size(), -1);
  const NhwcStep::Context context{g, consumers, ready};
  for (size_t i = 0; i < g.ops.size(); ++i) {
    if (unitOf[i] >= 0) continue;  // folded into an earlier step
    std::unique_ptr<NhwcStep> step = ownSteps ? NhwcStep::Plan(context, static_cast<int>(i), threads_) : nullptr;
    if (step || units_.empty() || units_.back().step) units_.emplace_back();
    Unit& unit = units_.back();
    const int index = static_cast<int>(units_.size()) - 1;
    if (step) {
      unit.ops = step->ops();
      unit.step = std::move(step);
    } else {
      unit.ops.push_back(static_cast<int>(i));
    }
    for (int op : unit.ops) {
      unitOf[static_cast<size_t>(op)] = index;
      ready[static_cast<size_t>(g.ops[static_cast<size_t>(op)].output)] = true;
    }
  }

  // A tensor one unit writes and another reads (and the network's input and output) lives in a
  // buffer of ours; XNNPACK's kernels may read a little past the end of a tensor.
  constexpr size_t kSlack = XNN_EXTRA_BYTES / sizeof(float) + 1;
  std::vector<int> producer(n, -1);
  for (size_t i = 0; i < g.ops.size(); ++i) producer[static_cast<size_t>(g.ops[i].output)] = unitOf[i];
  std::vector<bool> shared(n, false);
  for (size_t t = 0; t < n; ++t) {
    if (producer[t] < 0 && static_cast<int>(t) != g.input) continue;  // a constant
    // With our own steps, XNNPACK's values inside a runtime go into the arena too: each runtime
    // would otherwise keep a block of its own for them.
    shared[t] = ownSteps || static_cast<int>(t) == g.input || static_cast<int>(t) == g.output;
    for (int op : consumers[t]) shared[t] = shared[t] || unitOf[static_cast<size_t>(op)] != producer[t];
  }
  placeShared(shared, producer, consumers, unitOf, kSlack);

  for (Unit& unit : units_) {
    if (unit.step) continue;
    const std::vector<int> ops = unit.ops;
    const int self = unitOf[static_cast<size_t>(ops.front())];
    // The unit's own operations as one subgraph: shared tensors external, the rest internal.
    std::vector<uint32_t> ids(n, XNN_INVALID_VALUE_ID);
    std::vector<xnn_external_value> externals;
    for (int op : ops) {
      for (int t : g.ops[static_cast<size_t>(op)].inputs)
        if (!g.tensor(t).constant && shared[static_cast<size_t>(t)] && producer[static_cast<size_t>(t)] != self &&
            ids[static_cast<size_t>(t)] == XNN_INVALID_VALUE_ID) {
          ids[static_cast<size_t>(t)] = static_cast<uint32_t>(externals.size());
          externals.push_back({static_cast<uint32_t>(externals.size()), data_[static_cast<size_t>(t)]});
        }
      const int t = g.ops[static_cast<size_t>(op)].output;
      if (shared[static_cast<size_t>(t)]) {
        ids[static_cast<size_t>(t)] = static_cast<uint32_t>(externals.size());
        externals.push_back({static_cast<uint32_t>(externals.size()), data_[static_cast<size_t>(t)]});
      }
    }
    std::vector<bool> written(n, false);
    for (int op : ops) written[static_cast<size_t>(g.ops[static_cast<size_t>(op)].output)] = true;

    xnn_subgraph_t raw = nullptr;
    check(xnn_create_subgraph(static_cast<uint32_t>(externals.size()), 0, &raw), "subgraph creation");
    std::unique_ptr<xnn_subgraph, SubgraphDeleter> subgraph(raw);
    std::vector<uint32_t> defined(n, XNN_INVALID_VALUE_ID);
    auto value = [&](int t) -> uint32_t {
      uint32_t& id = defined.at(static_cast<size_t>(t));
      if (id != XNN_INVALID_VALUE_ID) return id;
      const GraphTensor& tensor = g.tensor(t);
      std::vector<size_t> dims(tensor.shape.begin(), tensor.shape.end());
      const uint32_t external = ids[static_cast<size_t>(t)];
      const uint32_t flags = external == XNN_INVALID_VALUE_ID ? 0
                             : written[static_cast<size_t>(t)] ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT
                                                               : XNN_VALUE_FLAG_EXTERNAL_INPUT;
      if (tensor.constant && tensor.values.empty()) throw ModelError("a constant operand that is not float: " + tensor.name);
      check(xnn_define_tensor_value(subgraph.get(), xnn_datatype_fp32, dims.size(), dims.data(),
                                    tensor.constant ? tensor.values.data() : nullptr, external, flags, &id),
            tensor.name.c_str());
      return id;
    };
    for (int op : ops) defineOp(subgraph.get(), g, g.ops[static_cast<size_t>(op)], value);
    // Workers yield between passes instead of spinning: a pass comes once a camera frame.
    xnn_runtime_t runtime = nullptr;
    check(xnn_create_runtime_v2(subgraph.get(), pool_.get(), XNN_FLAG_YIELD_WORKERS, &runtime), "runtime creation");
    unit.runtime.reset(runtime);
    check(xnn_setup_runtime(unit.runtime.get(), externals.size(), externals.data()), "runtime set-up");
  }
  input_ = data_[static_cast<size_t>(g.input)];
  output_ = data_[static_cast<size_t>(g.output)];
}

// The tensors passed between units share one arena. A tensor lives from the unit that writes it
// to the last unit that reads it (the input and the output for the whole pass and beyond, as
// callers fill and read them around a pass); tensors whose lives meet at any unit never share
// bytes, so a unit's inputs and outputs are always apart. Largest first, each at the lowest offset
// clear of those already placed whose lives meet its own: a pass then writes a few megabytes the
// caches keep instead of a buffer of its own for every tensor.
void XnnRunner::placeShared(const std::vector<bool>& shared, const std::vector<int>& producer,
                            const std::vector<std::vector<int>>& consumers, const std::vector<int>& unitOf, size_t slack) {
  const SegGraph& g = graph_;
  const size_t n = shared.size();
  // Every tensor starts on a page of its own. Starts a few cache lines apart within a page (as
  // 64-byte steps put tensors of equal size) make an operation's loads from its input match, in the
  // low 12 address bits the processor compares first, the stores it has just made to its output:
  // each such load then waits for the store to drain (about a tenth more time for the pass).
  constexpr size_t kAlign = 4096 / sizeof(float);
  constexpr int kWhole = std::numeric_limits<int>::max();
  struct Life {
    size_t tensor, size, offset;
    int first, last;
  };
  std::vector<Life> lives;
  for (size_t t = 0; t < n; ++t) {
    if (!shared[t]) continue;
    Life life{t, (static_cast<size_t>(g.tensor(static_cast<int>(t)).elements()) + slack + kAlign - 1) / kAlign * kAlign, 0,
              producer[t], producer[t]};
    for (int op : consumers[t]) life.last = std::max(life.last, unitOf[static_cast<size_t>(op)]);
    // The input has no producer, so it lives from before the first unit.
    if (static_cast<int>(t) == g.input || static_cast<int>(t) == g.output) life.last = kWhole;
    lives.push_back(life);
  }
  std::stable_sort(lives.begin(), lives.end(), [](const Life& a, const Life& b) { return a.size > b.size; });
  size_t total = 0;
  std::vector<const Life*> met;
  for (size_t i = 0; i < lives.size(); ++i) {
    Life& life = lives[i];
    met.clear();
    for (size_t j = 0; j < i; ++j)
      if (lives[j].first <= life.last && life.first <= lives[j].last) met.push_back(&lives[j]);
    std::sort(met.begin(), met.end(), [](const Life* a, const Life* b) { return a->offset < b->offset; });
    size_t at = 0;
    for (const Life* other : met) {
      if (at + life.size <= other->offset) break;
      at = std::max(at, other->offset + other->size);
    }
    life.offset = at;
    total = std::max(total, at + life.size);
  }
  arena_.assign(total + kAlign, 0.0f);
  float* base = arena_.data();
  base += (kAlign - reinterpret_cast<uintptr_t>(base) / sizeof(float) % kAlign) % kAlign;
  data_.assign(n, nullptr);
  for (const Life& life : lives) data_[life.tensor] = base + life.offset;
}

XnnRunner::~XnnRunner() = default;

size_t XnnRunner::ownSteps() const {
  return static_cast<size_t>(std::count_if(units_.begin(), units_.end(), [](const Unit& u) { return u.step != nullptr; }));
}

void XnnRunner::Run() {
  InPool(pool_.get(), [](void* self) { static_cast<XnnRunner*>(self)->runUnits(); }, this);
}

void XnnRunner::WithThreads(void (*body)(void*), void* context) { InPool(pool_.get(), body, context); }

void XnnRunner::runUnits() {
  for (Unit& unit : units_) {
    if (unit.step) {
      unit.step->Run(data_, pool_.get());
    } else if (xnn_invoke_runtime(unit.runtime.get()) != xnn_status_success) {
      throw ModelError("XNNPACK failed to run the network");
    }
  }
}

}  // namespace vmo::ml
