// Executor of the segmentation network: the graph is turned once into steps (folding what can run
// inside the layer before it), buffers are shared by tensors whose lifetimes do not overlap, and
// a pass is the steps called in order with nothing else between them.
#include "engine/seg_runner.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/average_pool_layer.h"
#include "engine/conv_kernels.h"
#include "engine/direct_conv_layer.h"
#include "engine/fused_activation.h"
#include "engine/parallel.h"
#include "engine/pointwise_conv_layer.h"
#include "engine/resize_bilinear_layer.h"
#include "engine/transpose_conv_layer.h"

namespace vmo::ml {

namespace {

// ChannelScale is a product with one factor per channel; ScaleAdd is such a product merged into
// the sum that reads it.
enum class StepKind { Pointwise, Direct, Transpose, Add, Mul, ChannelScale, ScaleAdd, Activation, Pool, Resize };

// One step before its buffers are known.
struct Plan {
  StepKind kind = StepKind::Add;
  // The fields down to `output` are tensor indices; -1 means unused and later becomes a null
  // pointer.
  int data = -1;      // main input tensor
  int other = -1;     // second operand: Add, Mul, ScaleAdd's addend
  int scale = -1;     // per-channel factors: ChannelScale, ScaleAdd, a pointwise input's
  int residual = -1;  // added inside a convolution
  int output = -1;
  // `act` works on the step's own result, `post` on the sum after the residual has been added.
  FusedActivation act, post;
  // Only the layer matching `kind` is set. Steps keep a shared copy, so the layer outlives the
  // plan.
  std::shared_ptr<PointwiseConvLayer> pointwise;
  std::shared_ptr<DirectConvLayer> direct;
  std::shared_ptr<TransposeConvLayer> transpose;
  std::shared_ptr<AveragePoolLayer> pool;
  std::shared_ptr<ResizeBilinearLayer> resize;

  // Buffer lifetimes are taken from this list, so an operand left out would have its buffer reused
  // too early. A tensor used twice appears twice.
  std::vector<int> reads() const {
    std::vector<int> r;
    for (int t : {data, other, scale, residual})
      if (t >= 0) r.push_back(t);
    return r;
  }
};

// Activations are stored as channel planes: channel c starts at plane * c.
struct Shape {
  int c = 0;
  size_t plane = 0;
  size_t total() const { return plane * static_cast<size_t>(c); }
};

Shape shapeOf(const GraphTensor& t) { return {t.dim(3), static_cast<size_t>(t.dim(1)) * t.dim(2)}; }

// Turns operations into plans in list order. A plan may absorb the sole reader of its output and
// take over that reader's output; a per-channel product may instead be handed forward to its
// reader. Both drop the tensor in between, so it must have no other use. Without `fuse` each
// operation gets its own plan.
class Planner {
public:
  Planner(const SegGraph& g, bool fuse) : g_(g), fuse_(fuse) {
    const size_t n = g.tensors.size();
    consumers_.assign(n, {});
    // An operation that reads a tensor twice is listed twice, so sole() does not take it for a
    // single reader.
    for (size_t i = 0; i < g.ops.size(); ++i)
      for (int t : g.ops[i].inputs)
        if (!g.tensor(t).constant) consumers_[static_cast<size_t>(t)].push_back(static_cast<int>(i));
    emitted_.assign(n, false);
    emitted_[static_cast<size_t>(g.input)] = true;
    folded_.assign(g.ops.size(), false);
    scaleInto_.assign(g.ops.size(), {-1, -1});
  }

  std::vector<Plan> run() {
    // A folded operation reads an output of the current plan, so in a validated graph it comes
    // later and its flag is set before the loop reaches it.
    for (size_t i = 0; i < g_.ops.size(); ++i)
      if (!folded_[i]) plan(static_cast<int>(i));
    return std::move(plans_);
  }

private:
  // The one operation reading `t`, or -1 (several readers, or the network's output).
  int sole(int t) const {
    const auto& c = consumers_[static_cast<size_t>(t)];
    // The network's output has to exist as a tensor of its own, even if an operation also reads
    // it.
    if (t == g_.output || c.size() != 1) return -1;
    return c[0];
  }

  // Folds a stand-alone activation reading the plan's output into the plan.
  void foldActivation(Plan& p) {
    FusedActivation a;
    const int j = sole(p.output);
    // A plan holds one activation, so one that already has its own takes no second.
    if (!fuse_ || !p.act.none() || j < 0 || !FusedActivation::FromOp(g_.ops[static_cast<size_t>(j)].kind, a)) return;
    p.act = a;
    fold(p, j);
  }

  // Folds a sum with an already computed tensor of the output's shape into the plan.
  template <class Allowed>
  void foldResidual(Plan& p, const Allowed& allowed) {
    const int j = sole(p.output);
    if (!fuse_ || j < 0) return;
    const GraphOp& add = g_.ops[static_cast<size_t>(j)];
    if (add.kind != OpKind::Add || add.inputs[0] == add.inputs[1]) return;
    const int other = add.inputs[0] == p.output ? add.inputs[1] : add.inputs[0];
    const FusedActivation post = FusedActivation::Of(add.activation);
    // The convolution runs at its own place in the order, so the other addend must exist by then.
    // In conv1(x) + conv2(x), conv1 finds conv2's output not yet emitted and stays plain; conv2
    // may then absorb the sum with conv1's output as residual.
    if (!emitted_[static_cast<size_t>(other)] || !allowed(post)) return;
    p.residual = other;
    p.post = post;
    fold(p, j);
  }

  // The plan now yields the absorbed operation's output; the tensor it replaces gets neither a
  // value nor a buffer.
  void fold(Plan& p, int j) {
    folded_[static_cast<size_t>(j)] = true;
    p.output = g_.ops[static_cast<size_t>(j)].output;
  }

  void emit(Plan p) {
    emitted_[static_cast<size_t>(p.output)] = true;
    plans_.push_back(std::move(p));
  }

  void plan(int i) {
    const GraphOp& op = g_.ops[static_cast<size_t>(i)];
    Plan p;
    p.data = op.inputs[0];
    p.output = op.output;
    p.act = FusedActivation::Of(op.activation);
    switch (op.kind) {
      case OpKind::Conv2D:
      case OpKind::DepthwiseConv2D: {
        const GraphTensor& w = g_.tensor(op.inputs[1]);
        // Must precede the layer's construction, which takes p.act. The residual is folded after
        // it, because the layer decides whether it can add one.
        foldActivation(p);
        if (op.kind == OpKind::Conv2D && w.dim(1) == 1 && w.dim(2) == 1 && op.strideH == 1 && op.strideW == 1) {
          p.kind = StepKind::Pointwise;
          p.pointwise = std::make_shared<PointwiseConvLayer>(g_, op, p.act);
          // When foldScale handed a product to this convolution, it reads the unscaled data and
          // takes the factors separately, as the product has no step.
          const auto [x, s] = scaleInto_[static_cast<size_t>(i)];
          if (x >= 0) {
            p.data = x;
            p.scale = s;
          }
          foldResidual(p, [&](FusedActivation post) { return p.pointwise->canFuseResidual(post); });
        } else {
          p.kind = StepKind::Direct;
          p.direct = std::make_shared<DirectConvLayer>(g_, op, p.act);
          if (p.direct->canFuseResidual()) foldResidual(p, [](FusedActivation) { return true; });
        }
        break;
      }
      case OpKind::TransposeConvBias:
        p.kind = StepKind::Transpose;
        foldActivation(p);
        p.transpose = std::make_shared<TransposeConvLayer>(g_, op, p.act);
        break;
      case OpKind::Add: {
        p.kind = StepKind::Add;
        p.other = op.inputs[1];
        const auto [x, s] = scaleInto_[static_cast<size_t>(i)];
        if (x >= 0) {  // x * s + the other operand
          p.kind = StepKind::ScaleAdd;
          // addendOf_ is sized only when a product is handed to a sum, which x >= 0 implies here.
          p.other = addendOf_[static_cast<size_t>(i)];
          p.data = x;
          p.scale = s;
        }
        foldActivation(p);
        break;
      }
      case OpKind::Mul: {
        const GraphTensor& a = g_.tensor(op.inputs[0]);
        const GraphTensor& b = g_.tensor(op.inputs[1]);
        if (a.shape == b.shape) {
          p.kind = StepKind::Mul;
          p.other = op.inputs[1];
          foldActivation(p);
          break;
        }
        p.kind = StepKind::ChannelScale;
        // The counts cannot tie: the shapes differ, and validation then admits only a [1,1,1,C]
        // factor as the smaller operand.
        const bool aBig = a.elements() > b.elements();
        p.data = aBig ? op.inputs[0] : op.inputs[1];
        p.scale = aBig ? op.inputs[1] : op.inputs[0];
        // A product handed on is not emitted, so it has no step and cannot serve as a residual
        // either.
        if (foldScale(p)) return;
        foldActivation(p);
        break;
      }
      case OpKind::HardSwish:
      case OpKind::Relu:
      case OpKind::Logistic:
        p.kind = StepKind::Activation;
        // The step becomes a copy of the input with this activation applied to it.
        FusedActivation::FromOp(op.kind, p.act);
        break;
      case OpKind::AveragePool2D:
      case OpKind::Mean:
        p.kind = StepKind::Pool;
        foldActivation(p);
        p.pool = std::make_shared<AveragePoolLayer>(g_, op, p.act);
        break;
      case OpKind::ResizeBilinear:
        p.kind = StepKind::Resize;
        p.resize = std::make_shared<ResizeBilinearLayer>(g_, op);
        // The layer's forward takes no activation, so one set on the operation is refused rather
        // than dropped. A stand-alone activation after the resize remains a step of its own.
        if (!p.act.none()) throw ModelError("a bilinear resize with an activation is not supported");
        break;
    }
    emit(std::move(p));
  }

  // A per-channel factor read only by a pointwise convolution is folded into its weights; one
  // read only by a sum becomes a scaled sum. True when the plan was handed on.
  bool foldScale(const Plan& p) {
    const int j = sole(p.output);
    // A product with its own activation must stay separate, since that has to act before the next
    // operation.
    if (!fuse_ || j < 0 || !p.act.none()) return false;
    const GraphOp& next = g_.ops[static_cast<size_t>(j)];
    if (next.kind == OpKind::Conv2D) {
      const GraphTensor& w = g_.tensor(next.inputs[1]);
      // These conditions must match the choice of a pointwise step in plan(). A convolution
      // planned otherwise ignores scaleInto_, and the factors would be lost.
      if (next.inputs[0] != p.output || w.dim(1) != 1 || w.dim(2) != 1 || next.strideH != 1 || next.strideW != 1) return false;
    } else if (next.kind == OpKind::Add) {
      if (next.inputs[0] == next.inputs[1]) return false;
      addendOf_.resize(g_.ops.size(), -1);
      addendOf_[static_cast<size_t>(j)] = next.inputs[0] == p.output ? next.inputs[1] : next.inputs[0];
    } else {
      return false;
    }
    scaleInto_[static_cast<size_t>(j)] = {p.data, p.scale};
    return true;
  }

  const SegGraph& g_;
  const bool fuse_;
  std::vector<std::vector<int>> consumers_;
  // Per tensor: whether a planned step, or the caller for the network input, provides its value.
  std::vector<bool> emitted_;
  std::vector<bool> folded_;
  std::vector<std::pair<int, int>> scaleInto_;  // per operation: the data and factors folded into it
  std::vector<int> addendOf_;                   // per sum taking a scaled operand: its other operand
  std::vector<Plan> plans_;
};

}  // namespace

// Plans the steps, shares out the buffers, then binds raw pointers into the steps. The order
// matters: lifetimes need the finished plans, and pointers need the final buffer sizes.
SegRunner::SegRunner(const SegGraph& g, const Options& options) : input_(g.input), output_(g.output) {
  inputHeight_ = g.inputHeight();
  inputWidth_ = g.inputWidth();
  const std::vector<Plan> plans = Planner(g, options.fuse).run();

  // Buffers: a tensor's buffer returns to the pool after its last reader, and the next output
  // takes the smallest free one that fits (else the largest, grown).
  const size_t n = g.tensors.size();
  std::vector<int> lastRead(n, -1);
  for (size_t s = 0; s < plans.size(); ++s)
    for (int t : plans[s].reads()) lastRead[static_cast<size_t>(t)] = static_cast<int>(s);
  std::vector<size_t> capacity;
  std::vector<int> bufferOf(n, -1);
  std::vector<int> freeList;
  auto take = [&](int t) {
    const size_t need = static_cast<size_t>(g.tensor(t).elements());
    int best = -1;
    for (int b : freeList) {
      const size_t c = capacity[static_cast<size_t>(b)];
      if (best < 0) best = b;
      const size_t bc = capacity[static_cast<size_t>(best)];
      // With 100, 400 and 250 free and 200 needed, the choice moves from 100 to 400 to 250, the
      // tightest fit. With 500 needed it ends at 400, which is then grown.
      if ((c >= need && (bc < need || c < bc)) || (bc < need && c > bc)) best = b;
    }
    // keepAll gives each tensor its own buffer, so intermediate values are still there after a
    // pass.
    if (best < 0 || options.keepAll) {
      best = static_cast<int>(capacity.size());
      capacity.push_back(need);
    } else {
      freeList.erase(std::find(freeList.begin(), freeList.end(), best));
      // Growing changes only a number here; memory is allocated after the last plan.
      capacity[static_cast<size_t>(best)] = std::max(capacity[static_cast<size_t>(best)], need);
    }
    bufferOf[static_cast<size_t>(t)] = best;
  };
  // The input's buffer is also reused after its last reader, so without keepAll a pass may
  // overwrite the input.
  take(g.input);
  for (size_t s = 0; s < plans.size(); ++s) {
    // The output takes its buffer before the inputs give theirs back, so a step does not write
    // over what it is still reading.
    take(plans[s].output);
    if (options.keepAll) continue;
    std::vector<int> done;
    // The network's output is held to the end. Without the duplicate check, x + x would free one
    // buffer twice and two live tensors could share it.
    for (int t : plans[s].reads())
      if (lastRead[static_cast<size_t>(t)] == static_cast<int>(s) && t != g.output &&
          std::find(done.begin(), done.end(), t) == done.end()) {
        done.push_back(t);
        freeList.push_back(bufferOf[static_cast<size_t>(t)]);
      }
  }
  buffers_.resize(capacity.size());
  for (size_t b = 0; b < capacity.size(); ++b) buffers_[b].assign(capacity[b], 0.0f);
  // Constants and tensors folded away keep a null pointer. The others point into buffers_, which
  // must not be resized from here on.
  tensorData_.assign(n, nullptr);
  for (size_t t = 0; t < n; ++t)
    if (bufferOf[t] >= 0) tensorData_[t] = buffers_[static_cast<size_t>(bufferOf[t])].data();

  auto ptr = [&](int t) -> float* { return t < 0 ? nullptr : tensorData_[static_cast<size_t>(t)]; };
  for (const Plan& p : plans) {
    const float* in = ptr(p.data);
    const float* other = ptr(p.other);
    const float* scale = ptr(p.scale);
    const float* residual = ptr(p.residual);
    float* out = ptr(p.output);
    const Shape shape = shapeOf(g.tensor(p.output));
    const FusedActivation act = p.act, post = p.post;
    switch (p.kind) {
      case StepKind::Pointwise: {
        PointwiseConvLayer::Fused fused;
        fused.inputScale = scale;
        fused.residual = residual;
        fused.post = post;
        steps_.push_back([layer = p.pointwise, in, out, plane = shape.plane, fused] { layer->forward(in, out, plane, fused); });
        break;
      }
      case StepKind::Direct:
        // Captures `this` for scratch_, so the step is tied to this runner object and not to a
        // copy of it.
        steps_.push_back([this, layer = p.direct, in, out, residual, post] { layer->forward(in, out, scratch_, residual, post); });
        break;
      case StepKind::Transpose:
        steps_.push_back([layer = p.transpose, in, out] { layer->forward(in, out); });
        break;
      case StepKind::Pool:
        steps_.push_back([layer = p.pool, in, out] { layer->forward(in, out); });
        break;
      case StepKind::Resize:
        steps_.push_back([layer = p.resize, in, out] { layer->forward(in, out); });
        break;
      case StepKind::Add:
      case StepKind::Mul:
      case StepKind::ChannelScale:
      case StepKind::ScaleAdd:
      case StepKind::Activation: {
        const StepKind kind = p.kind;
        steps_.push_back([kind, in, other, scale, out, shape, act] {
          // Work is split by channel, and each range writes only its own planes of `out`.
          ParallelFor(shape.c, shape.total(), [&](const cv::Range& r) {
            for (int c = r.start; c < r.end; ++c) {
              const size_t at = shape.plane * static_cast<size_t>(c);
              switch (kind) {
                case StepKind::Add: kernels::AddArrays(out + at, in + at, other + at, shape.plane); break;
                case StepKind::Mul: kernels::MulArrays(out + at, in + at, other + at, shape.plane); break;
                case StepKind::ChannelScale: kernels::ScaleArray(out + at, in + at, scale[c], shape.plane); break;
                case StepKind::ScaleAdd: kernels::ScaleAddArrays(out + at, in + at, scale[c], other + at, shape.plane); break;
                default: std::memcpy(out + at, in + at, shape.plane * sizeof(float)); break;
              }
            }
            // Each range activates its own channels right after computing them; the pointer
            // already starts at channel r.start.
            act.apply(out + shape.plane * static_cast<size_t>(r.start), shape.plane, shape.plane, r.start, r.end);
          });
        });
        break;
      }
    }
  }
}

SegRunner::~SegRunner() = default;

// Steps rely on buffers filled by earlier ones and reused along the way, so passes on one runner
// must not overlap.
void SegRunner::Run() {
  for (const auto& step : steps_) step();
}

}  // namespace vmo::ml
