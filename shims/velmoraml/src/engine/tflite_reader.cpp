// TensorFlow Lite model reading on top of the checked FlatBuffers access; field numbers follow the
// published TFLite schema (Model, SubGraph, Tensor, Buffer, Operator, OperatorCode and options).
#include "engine/tflite_reader.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "engine/flat_table.h"

namespace vmo::ml {

namespace {

using fb::Table;
using fb::Vector;

// Builtin operator codes of the schema.
enum : int32_t {
  kAdd = 0,
  kAveragePool2D = 1,
  kConv2D = 3,
  kDepthwiseConv2D = 4,
  kDequantize = 6,
  kLogistic = 14,
  kMul = 18,
  kRelu = 19,
  kResizeBilinear = 23,
  kCustom = 32,
  kMean = 40,
  kHardSwish = 117,
};

// BuiltinOptions union members.
enum : uint8_t {
  kConv2DOptions = 1,
  kDepthwiseConv2DOptions = 2,
  kPool2DOptions = 5,
  kAddOptions = 11,
  kResizeBilinearOptions = 15,
  kMulOptions = 21,
  kReducerOptions = 27,
};

// Readers of the raw bytes rely on these three being the only types readTensors lets through: an
// element takes 2 bytes for kFloat16 and 4 for the other two.
enum : int8_t { kFloat32 = 0, kFloat16 = 1, kInt32 = 2 };

// Each count from the file is held to this before memory is reserved for it, so a corrupt length
// cannot ask for a huge allocation. It also bounds shapes and operand lists, through intVector.
constexpr uint32_t kMaxEntries = 100000;  // tensors, operators, buffers

// Kept beside the GraphTensor of the same index while reading. It holds what the graph itself does
// not: the element type, and half-float bytes still waiting for foldDequantize. The pointer leads
// into the caller's model bytes.
struct RawTensor {
  int8_t type = kFloat32;
  const uint8_t* data = nullptr;  // constant bytes, or null
  size_t bytes = 0;
};

struct OperatorCode {
  int32_t builtin = -1;
  std::string custom;
};

// Normal numbers get their implicit leading bit as 1024: 0x3C00 has exponent 15 and mantissa 0,
// giving 1024 x 2^-10 = 1. Infinities come out as NaN just like real NaNs, which is enough because
// foldDequantize refuses both.
float halfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  float v;
  // Zero and subnormals have no implicit bit, so mantissa 1 is 2^-24, the smallest positive half.
  if (exponent == 0) v = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31) v = NAN;
  else v = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  return (h & 0x8000) ? -v : v;
}

// Being noreturn lets activationOf and paddingOf end in a call to it without returning a value.
[[noreturn]] void fail(const std::string& what) { throw ModelError("model file: " + what); }

// An absent vector gives an empty list rather than an error, so callers that need entries must
// check the size themselves.
std::vector<int> intVector(const Vector& v, const char* what) {
  std::vector<int> out;
  if (!v.valid()) return out;
  if (v.size() > kMaxEntries) fail(std::string("too many entries in ") + what);
  out.reserve(v.size());
  for (uint32_t i = 0; i < v.size(); ++i) out.push_back(v.scalarAt<int32_t>(i));
  return out;
}

Activation activationOf(int8_t code) {
  switch (code) {
    case 0: return Activation::None;
    case 1: return Activation::Relu;
    case 3: return Activation::Relu6;
    default: fail("unsupported fused activation " + std::to_string(code));
  }
}

// For the builtin operators only; the custom transposed convolution numbers its paddings
// differently, and readTransposeConv decodes them itself.
Padding paddingOf(int8_t code) {
  if (code == 0) return Padding::Same;
  if (code == 1) return Padding::Valid;
  fail("unsupported padding " + std::to_string(code));
}

// Good for one read(), which moves the graph out at the end. Operator codes and tensors must be
// read before the operators, which look up both by index.
class Reader {
public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  SegGraph read() {
    // Eight bytes cover the root offset and the four identifier characters after it, which the
    // comparison below reads directly.
    if (!data_ || size_ < 8) fail("too short to be a model");
    if (size_ > kMaxModelBytes) fail("larger than any segmentation model");
    if (std::memcmp(data_ + 4, "TFL3", 4) != 0) fail("not a TensorFlow Lite model (identifier missing)");
    Table model = Table::Root(data_, size_);
    // A missing version reads as 0 and is refused too.
    if (model.scalar<uint32_t>(0, 0) != 3) fail("unsupported schema version");
    graph_.description = model.string(3);

    readOperatorCodes(model.vector(1));
    Vector buffers = model.vector(4);
    Vector subgraphs = model.vector(2);
    if (!subgraphs.valid() || subgraphs.size() != 1) fail("expected exactly one subgraph");
    Table sg = subgraphs.tableAt(0);
    readTensors(sg.vector(0), buffers);

    std::vector<int> inputs = intVector(sg.vector(1), "inputs");
    std::vector<int> outputs = intVector(sg.vector(2), "outputs");
    if (inputs.size() != 1 || outputs.size() != 1) fail("expected one input and one output");
    graph_.input = inputs[0];
    graph_.output = outputs[0];

    Vector ops = sg.vector(3);
    if (!ops.valid() || ops.size() == 0 || ops.size() > kMaxEntries) fail("missing or too many operators");
    // The index passed on is the position in the file, used in messages. It can differ from the
    // position in graph_.ops, since a folded DEQUANTIZE adds no operation.
    for (uint32_t i = 0; i < ops.size(); ++i) readOperator(i, ops.tableAt(i));

    // Comes last so that it sees the weights DEQUANTIZE has filled in as constants.
    graph_.Validate();
    // A member is not moved implicitly on return; without the move all the weights would be
    // copied.
    return std::move(graph_);
  }

private:
  void readOperatorCodes(const Vector& codes) {
    if (!codes.valid() || codes.size() > kMaxEntries) fail("missing operator codes");
    for (uint32_t i = 0; i < codes.size(); ++i) {
      Table c = codes.tableAt(i);
      // Codes above 127 live only in the newer field; the old byte then holds a placeholder.
      const int32_t old = c.scalar<int8_t>(0, 0);
      const int32_t wide = c.scalar<int32_t>(3, 0);
      // The larger field wins: an older file with 3 in the byte and no wide field gives 3, and a
      // code of 150 stored with 127 in the byte gives 150. FlatBuffers omits defaults, so both
      // fields absent means 0, which is ADD.
      codes_.push_back({std::max(old, wide), c.string(1)});
    }
  }

  void readTensors(const Vector& tensors, const Vector& buffers) {
    if (!tensors.valid() || tensors.size() == 0 || tensors.size() > kMaxEntries) fail("missing or too many tensors");
    if (buffers.valid() && buffers.size() > kMaxEntries) fail("too many buffers");
    graph_.tensors.resize(tensors.size());
    raw_.resize(tensors.size());
    for (uint32_t i = 0; i < tensors.size(); ++i) {
      Table t = tensors.tableAt(i);
      GraphTensor& g = graph_.tensors[i];
      g.name = t.string(3);
      g.shape = intVector(t.vector(0), "a tensor shape");
      // The rank and each dimension are checked before elements() is called, so the count is
      // formed from at most four bounded, positive factors.
      if (g.shape.size() > 4) fail("tensor '" + g.name + "' has more than four dimensions");
      for (int d : g.shape)
        if (d < 1 || d > kMaxDimension) fail("tensor '" + g.name + "' has a dimension out of range");
      if (g.elements() > kMaxElements) fail("tensor '" + g.name + "' is too large");

      RawTensor& r = raw_[i];
      r.type = t.scalar<int8_t>(1, kFloat32);
      if (r.type != kFloat32 && r.type != kFloat16 && r.type != kInt32)
        fail("tensor '" + g.name + "' has an unsupported element type " + std::to_string(r.type));
      if (t.has(4) && t.table(4).vector(1).valid()) fail("tensor '" + g.name + "' is quantized, which is not supported");

      const uint32_t b = t.scalar<uint32_t>(2, 0);
      if (!buffers.valid() || b >= buffers.size()) fail("tensor '" + g.name + "' names a missing buffer");
      Table buffer = buffers.tableAt(b);
      if (buffer.scalar<uint64_t>(1, 0) != 0) fail("buffers outside the flatbuffer are not supported");
      Vector bytes = buffer.vector(0);
      // No data marks a tensor filled at run time, or by foldDequantize; it stays non-constant
      // with a null data pointer.
      if (!bytes.valid() || bytes.size() == 0) continue;
      const size_t elemSize = r.type == kFloat16 ? 2 : 4;
      // The exact match is what keeps the copies below and the loop in foldDequantize inside the
      // buffer. A half-float shape of 1x3x3x8 needs 72 x 2 = 144 bytes; the same shape in float32
      // needs 288.
      if (static_cast<uint64_t>(bytes.size()) != static_cast<uint64_t>(g.elements()) * elemSize)
        fail("tensor '" + g.name + "' has " + std::to_string(bytes.size()) + " data bytes for its shape");
      r.data = bytes.raw(1);
      r.bytes = bytes.size();
      // Set for half floats as well, although their values stay empty: only foldDequantize can
      // turn them into usable numbers.
      g.constant = true;
      if (r.type == kFloat32) {
        g.values.resize(static_cast<size_t>(g.elements()));
        // Copied rather than cast, since the file's bytes need not be aligned for float.
        std::memcpy(g.values.data(), r.data, r.bytes);
        for (float v : g.values)
          if (!std::isfinite(v)) fail("tensor '" + g.name + "' holds a value that is not finite");
      } else if (r.type == kInt32) {
        g.ints.resize(static_cast<size_t>(g.elements()));
        std::memcpy(g.ints.data(), r.data, r.bytes);
      }
    }
  }

  // Also refuses -1, TensorFlow Lite's mark for an omitted optional input, so a convolution must
  // name its bias.
  int tensorIndex(int t) const {
    if (t < 0 || static_cast<size_t>(t) >= graph_.tensors.size()) fail("operator names a missing tensor");
    return t;
  }

  // The type tag decides what the field numbers of the table mean, so it has to match before any
  // field is read.
  Table options(const Table& op, uint8_t wanted, const char* name) const {
    const uint8_t type = op.scalar<uint8_t>(3, 0);
    Table t = op.table(4);
    if (type != wanted || !t.valid()) fail(std::string(name) + " without its options");
    return t;
  }

  void readOperator(uint32_t index, const Table& op) {
    const uint32_t code = op.scalar<uint32_t>(0, 0);
    if (code >= codes_.size()) fail("operator " + std::to_string(index) + " has an unknown operator code");
    const OperatorCode& oc = codes_[code];
    std::vector<int> ins = intVector(op.vector(1), "operator inputs");
    std::vector<int> outs = intVector(op.vector(2), "operator outputs");
    if (outs.size() != 1) fail("operator " + std::to_string(index) + " must have one output");
    // Changes no value; the call is there for its range check, which lets later code index the
    // tensors directly.
    for (int& t : ins) t = tensorIndex(t);
    const int out = tensorIndex(outs[0]);

    GraphOp g;
    g.inputs = ins;
    g.output = out;
    switch (oc.builtin) {
      // Returns before the push_back below: the result is a constant by then, and nothing is left
      // to run.
      case kDequantize: return foldDequantize(index, ins, out);
      case kConv2D: {
        Table o = options(op, kConv2DOptions, "CONV_2D");
        g.kind = OpKind::Conv2D;
        g.padding = paddingOf(o.scalar<int8_t>(0, 0));
        // Width comes before height in the stride, dilation and filter fields.
        g.strideW = o.scalar<int32_t>(1, 0);
        g.strideH = o.scalar<int32_t>(2, 0);
        g.activation = activationOf(o.scalar<int8_t>(3, 0));
        // An absent dilation means 1, the schema's default.
        g.dilationW = o.scalar<int32_t>(4, 1);
        g.dilationH = o.scalar<int32_t>(5, 1);
        break;
      }
      case kDepthwiseConv2D: {
        // Field 3 is the depth multiplier here, so the activation and dilations sit one field
        // higher than in CONV_2D.
        Table o = options(op, kDepthwiseConv2DOptions, "DEPTHWISE_CONV_2D");
        g.kind = OpKind::DepthwiseConv2D;
        g.padding = paddingOf(o.scalar<int8_t>(0, 0));
        g.strideW = o.scalar<int32_t>(1, 0);
        g.strideH = o.scalar<int32_t>(2, 0);
        // The multiplier is implied by the weight and input channels; Validate checks they agree.
        g.activation = activationOf(o.scalar<int8_t>(4, 0));
        g.dilationW = o.scalar<int32_t>(5, 1);
        g.dilationH = o.scalar<int32_t>(6, 1);
        break;
      }
      case kAveragePool2D: {
        Table o = options(op, kPool2DOptions, "AVERAGE_POOL_2D");
        g.kind = OpKind::AveragePool2D;
        g.padding = paddingOf(o.scalar<int8_t>(0, 0));
        g.strideW = o.scalar<int32_t>(1, 0);
        g.strideH = o.scalar<int32_t>(2, 0);
        g.filterW = o.scalar<int32_t>(3, 0);
        g.filterH = o.scalar<int32_t>(4, 0);
        g.activation = activationOf(o.scalar<int8_t>(5, 0));
        break;
      }
      case kAdd:
      case kMul: {
        // Both option tables keep the activation in field 0, so one read serves the two operators.
        const bool add = oc.builtin == kAdd;
        g.kind = add ? OpKind::Add : OpKind::Mul;
        // Options are optional here: without them there is no fused activation.
        if (op.scalar<uint8_t>(3, 0) == (add ? kAddOptions : kMulOptions) && op.table(4).valid())
          g.activation = activationOf(op.table(4).scalar<int8_t>(0, 0));
        break;
      }
      case kResizeBilinear: {
        Table o = options(op, kResizeBilinearOptions, "RESIZE_BILINEAR");
        g.kind = OpKind::ResizeBilinear;
        g.alignCorners = o.scalar<uint8_t>(2, 0) != 0;
        g.halfPixelCenters = o.scalar<uint8_t>(3, 0) != 0;
        break;
      }
      case kMean: {
        Table o = options(op, kReducerOptions, "MEAN");
        // Absent means false in the schema, so a file must ask for kept dimensions explicitly.
        if (o.scalar<uint8_t>(0, 0) == 0) fail("MEAN without kept dimensions is not supported");
        g.kind = OpKind::Mean;
        break;
      }
      case kHardSwish: g.kind = OpKind::HardSwish; break;
      case kRelu: g.kind = OpKind::Relu; break;
      case kLogistic: g.kind = OpKind::Logistic; break;
      case kCustom: readTransposeConv(index, op, oc, g); break;
      default:
        fail("operator " + std::to_string(index) + " uses unsupported builtin operator " + std::to_string(oc.builtin));
    }
    graph_.ops.push_back(std::move(g));
  }

  // MediaPipe's transposed convolution: inputs (data, weights OHWI, bias); its options are the
  // raw parameter record {int32 padding (1 same, 2 valid), int32 stride_w, int32 stride_h}.
  void readTransposeConv(uint32_t index, const Table& op, const OperatorCode& oc, GraphOp& g) const {
    // All custom operators share one builtin code and are told apart by name alone.
    if (oc.custom != "Convolution2DTransposeBias")
      fail("operator " + std::to_string(index) + " uses unsupported custom operator '" + oc.custom + "'");
    Vector opts = op.vector(5);
    // Three 4-byte integers; longer records are accepted and the rest ignored.
    if (!opts.valid() || opts.size() < 12) fail("Convolution2DTransposeBias without its parameters");
    int32_t p[3];
    std::memcpy(p, opts.raw(1), sizeof p);
    if (p[0] != 1 && p[0] != 2) fail("Convolution2DTransposeBias with unknown padding " + std::to_string(p[0]));
    g.kind = OpKind::TransposeConvBias;
    // Here 1 is "same", whereas paddingOf reads 1 as "valid".
    g.padding = p[0] == 1 ? Padding::Same : Padding::Valid;
    g.strideW = p[1];
    g.strideH = p[2];
  }

  // Expands half-float weights once at load time, writing them into the operator's output tensor
  // so that later operators see ordinary float constants.
  void foldDequantize(uint32_t index, const std::vector<int>& ins, int out) {
    if (ins.size() != 1) fail("DEQUANTIZE " + std::to_string(index) + " must have one input");
    const RawTensor& r = raw_[static_cast<size_t>(ins[0])];
    const GraphTensor& src = graph_.tensors[static_cast<size_t>(ins[0])];
    GraphTensor& dst = graph_.tensors[static_cast<size_t>(out)];
    if (!src.constant || r.type != kFloat16) fail("DEQUANTIZE " + std::to_string(index) + " of anything but constant half floats");
    // Refusing a constant output also stops two DEQUANTIZE operators from writing the same tensor.
    if (dst.constant || dst.shape != src.shape || raw_[static_cast<size_t>(out)].type != kFloat32)
      fail("DEQUANTIZE " + std::to_string(index) + " has a mismatched output");
    dst.values.resize(static_cast<size_t>(src.elements()));
    for (size_t k = 0; k < dst.values.size(); ++k) {
      uint16_t h;
      // With n elements the last read ends at byte 2n, the exact size readTensors required.
      std::memcpy(&h, r.data + 2 * k, 2);
      dst.values[k] = halfToFloat(h);
      if (!std::isfinite(dst.values[k])) fail("tensor '" + src.name + "' holds a value that is not finite");
    }
    dst.constant = true;
  }

  // Borrowed from the caller and needed until read() returns, as raw_ points into it.
  const uint8_t* data_;
  size_t size_;
  SegGraph graph_;
  std::vector<RawTensor> raw_;
  std::vector<OperatorCode> codes_;
};

}  // namespace

SegGraph ReadTfliteGraph(const uint8_t* data, size_t size) {
  try {
    return Reader(data, size).read();
  } catch (const fb::FormatError& e) {
    // Callers then have one exception type to handle, with the same prefix that fail() gives.
    throw ModelError(std::string("model file: ") + e.what());
  }
}

}  // namespace vmo::ml
