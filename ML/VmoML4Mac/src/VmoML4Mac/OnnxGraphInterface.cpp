// Reads an ONNX graph's declared inputs and outputs with the bounds-checked wire reader.
#include "VmoML4Mac/OnnxGraphInterface.h"

#include <algorithm>
#include <set>

#include "VmoML4Mac/ProtoReader.h"

namespace vmo::coreml {
namespace {

// Field numbers of onnx.proto that the interface needs.
constexpr uint32_t kModelGraph = 7;
constexpr uint32_t kGraphInitializer = 5, kGraphInput = 11, kGraphOutput = 12;
constexpr uint32_t kTensorProtoName = 8;
constexpr uint32_t kValueInfoName = 1, kValueInfoType = 2;
constexpr uint32_t kTypeTensor = 1;
constexpr uint32_t kTensorElemType = 1, kTensorShape = 2;
constexpr uint32_t kShapeDim = 1;
constexpr uint32_t kDimValue = 1, kDimParam = 2;
// Applied to the inputs and the outputs separately, so a graph may declare up to 4096 of each.
constexpr size_t kMaxValues = 4096;

// Records the mismatch on the reader and returns false, so that callers can chain it with &&
// before the read that depends on the wire type.
bool expect(ProtoReader& r, WireType got, WireType want, const char* what) {
  if (got == want) return true;
  return r.fail(std::string("wrong wire type for ") + what);
}

// Runs `field` on each field of the sub-message [data, data + size); errors go to `parent`.
template <typename F>
bool forEachField(ProtoReader& parent, const uint8_t* data, size_t size, F field) {
  // The child reader has its own position and its own error. The parent has already moved past
  // these bytes, so nothing done here shifts the parent's place in its message.
  ProtoReader r(data, size);
  uint32_t number;
  WireType type;
  while (r.next(&number, &type)) {
    // A callback that returns false only ends the walk; the result below depends on the reader's
    // error. A callback must therefore call fail() on its reader, directly or through a nested
    // helper, or the rest of the sub-message is dropped and the call still returns true.
    if (!field(r, number, type)) break;
  }
  // Copying the reason one level up at each return is what carries a fault deep inside a tensor
  // out to readOnnxGraphInterface.
  if (r.failed()) return parent.fail(r.error());
  return true;
}

// Hands back a view into the caller's bytes, not a copy, so the model buffer must stay alive while
// the nested readers run.
bool readSubMessage(ProtoReader& r, WireType type, const char* what, const uint8_t** data, size_t* size) {
  return expect(r, type, WireType::LengthDelimited, what) && r.readBytes(data, size);
}

// Appends exactly one entry to `dims` on success, even for an empty message, so that positions in
// the shape stay aligned. A dim_value of 3 gives 3. A dimension with only a symbolic name, or with
// neither field, keeps the initial -1 and counts as open.
bool readDimension(ProtoReader& parent, const uint8_t* data, size_t size, std::vector<int64_t>* dims) {
  int64_t value = -1;
  bool ok = forEachField(parent, data, size, [&](ProtoReader& r, uint32_t number, WireType type) {
    if (number == kDimValue) {
      uint64_t raw;
      if (!expect(r, type, WireType::Varint, "dim_value") || !r.readVarint(&raw)) return false;
      const int64_t v = static_cast<int64_t>(raw);
      // A negative int64 travels as a ten-byte varint and turns negative again in the cast.
      // Refusing it also keeps -1 free to mean an open dimension, as a file can't write that value
      // itself.
      if (v < 0) return r.fail("negative dimension " + std::to_string(v));
      if (v > kOnnxMaxDimension) return r.fail("dimension too large: " + std::to_string(v));
      value = v;
      return true;
    }
    if (number == kDimParam) {
      // The symbolic name is read just to check its form and move past it; `value` is left alone,
      // so a dim_value in the same message wins in either order.
      std::string ignored;
      return expect(r, type, WireType::LengthDelimited, "dim_param") && r.readString(&ignored);
    }
    return r.skip(type);
  });
  if (!ok) return false;
  // Tested before the push, so the sixteenth dimension is accepted and the seventeenth refused.
  if (dims->size() >= kOnnxMaxRank) return parent.fail("tensor rank above " + std::to_string(kOnnxMaxRank));
  dims->push_back(value);
  return true;
}

// Marks the value as a tensor before reading any field, so an empty tensor type still counts as
// one, with element type 0 and no shape.
bool readTensorType(ProtoReader& parent, const uint8_t* data, size_t size, OnnxTensorInfo* info) {
  info->isTensor = true;
  return forEachField(parent, data, size, [&](ProtoReader& r, uint32_t number, WireType type) {
    if (number == kTensorElemType) {
      uint64_t raw;
      if (!expect(r, type, WireType::Varint, "elem_type") || !r.readVarint(&raw)) return false;
      const int64_t v = static_cast<int64_t>(raw);
      // The range check comes before the narrowing to 32 bits, so a huge value can't wrap round
      // into a valid element type.
      if (v < 0 || v > 1000) return r.fail("bad element type " + std::to_string(v));
      info->elementType = static_cast<int32_t>(v);
      return true;
    }
    if (number == kTensorShape) {
      const uint8_t* shape;
      size_t shapeSize;
      if (!readSubMessage(r, type, "shape", &shape, &shapeSize)) return false;
      // Set even when the shape lists no dimensions: that is a scalar, which differs from a tensor
      // whose shape is not given at all.
      info->hasShape = true;
      // If the shape field occurs twice, the later one replaces the earlier instead of adding to
      // its rank.
      info->dims.clear();
      return forEachField(r, shape, shapeSize, [&](ProtoReader& s, uint32_t n, WireType t) {
        if (n != kShapeDim) return s.skip(t);
        const uint8_t* dim;
        size_t dimSize;
        return readSubMessage(s, t, "dim", &dim, &dimSize) && readDimension(s, dim, dimSize, &info->dims);
      });
    }
    return r.skip(type);
  });
}

// Fills in the name and, for tensors, the type. Any other kind of value is skipped without an
// error, which leaves `isTensor` false, so the caller still sees that the input or output exists.
bool readValueInfo(ProtoReader& parent, const uint8_t* data, size_t size, OnnxTensorInfo* info) {
  return forEachField(parent, data, size, [&](ProtoReader& r, uint32_t number, WireType type) {
    if (number == kValueInfoName) {
      return expect(r, type, WireType::LengthDelimited, "value name") && r.readString(&info->name);
    }
    if (number == kValueInfoType) {
      const uint8_t* typeData;
      size_t typeSize;
      if (!readSubMessage(r, type, "type", &typeData, &typeSize)) return false;
      return forEachField(r, typeData, typeSize, [&](ProtoReader& t, uint32_t n, WireType w) {
        if (n != kTypeTensor) return t.skip(w);
        const uint8_t* tensor;
        size_t tensorSize;
        return readSubMessage(t, w, "tensor_type", &tensor, &tensorSize) &&
               readTensorType(t, tensor, tensorSize, info);
      });
    }
    return r.skip(type);
  });
}

// Counts the values of a repeated scalar field, packed or not; `fixedSize` is 4 or 8 for fixed-width
// fields and 0 for varints.
bool countRepeated(ProtoReader& r, WireType type, size_t fixedSize, uint64_t* count) {
  // A packed field carries many values in one payload. With a fixed size the count is a division:
  // 12 bytes of 4-byte values add 3, while 10 bytes are refused.
  if (type == WireType::LengthDelimited) {
    const uint8_t* data;
    size_t size;
    if (!r.readBytes(&data, &size)) return false;
    if (fixedSize) {
      if (size % fixedSize) return r.fail("packed field of a partial value");
      *count += size / fixedSize;
      return true;
    }
    // Varints differ in length, so they have to be decoded to be counted: the bytes 01 96 01 hold
    // two values, 1 and 150.
    ProtoReader packed(data, size);
    uint64_t ignored;
    while (!packed.atEnd() && packed.readVarint(&ignored)) ++*count;
    if (packed.failed()) return r.fail(packed.error());
    return true;
  }
  // Unpacked, each occurrence of the field is one value, so the count grows by one per call and
  // adds up over the whole tensor.
  const WireType want = fixedSize == 4 ? WireType::Fixed32 : fixedSize == 8 ? WireType::Fixed64 : WireType::Varint;
  if (type != want) return r.fail("wrong wire type for tensor data");
  ++*count;
  return r.skip(type);
}

// Bytes of one element of an ONNX tensor type stored as raw data; 0 when it has no fixed size.
size_t rawElementSize(int64_t type) {
  // Strings (type 8) have no fixed size and fall to the default, which makes checkTensor refuse
  // raw data for them.
  switch (type) {
    case 2: case 3: case 9: return 1;             // UINT8, INT8, BOOL
    case 4: case 5: case 10: case 16: return 2;   // UINT16, INT16, FLOAT16, BFLOAT16
    case 1: case 6: case 12: return 4;            // FLOAT, INT32, UINT32
    case 7: case 11: case 13: case 14: return 8;  // INT64, DOUBLE, UINT64, COMPLEX64
    case 15: return 16;                           // COMPLEX128
    default: return 0;
  }
}

// A tensor's data must hold exactly as many values as its dimensions give, so that the importer,
// which trusts the dimensions, never reads past it.
bool checkTensor(ProtoReader& parent, const uint8_t* data, size_t size, std::string* name) {
  std::vector<int64_t> dims;
  int64_t type = 0;
  // One counter for each typed data field. The values themselves are not kept; which counter
  // matters is decided after the walk, because the data type may come later in the bytes than the
  // data.
  uint64_t floats = 0, int32s = 0, strings = 0, int64s = 0, doubles = 0, uint64s = 0;
  bool hasRaw = false;
  size_t rawSize = 0;
  const bool ok = forEachField(parent, data, size, [&](ProtoReader& r, uint32_t number, WireType w) {
    switch (number) {
      case 1: {  // dims
        if (w == WireType::LengthDelimited) {
          const uint8_t* packed;
          size_t packedSize;
          if (!r.readBytes(&packed, &packedSize)) return false;
          ProtoReader p(packed, packedSize);
          uint64_t v;
          while (!p.atEnd() && p.readVarint(&v)) dims.push_back(static_cast<int64_t>(v));
          if (p.failed()) return r.fail(p.error());
        } else {
          uint64_t v;
          if (!expect(r, w, WireType::Varint, "tensor dims") || !r.readVarint(&v)) return false;
          // Negative sizes are let through here and refused after the walk, where each dimension
          // is checked.
          dims.push_back(static_cast<int64_t>(v));
        }
        if (dims.size() > kOnnxMaxRank) return r.fail("tensor rank above " + std::to_string(kOnnxMaxRank));
        return true;
      }
      case 2: {  // data_type
        uint64_t v;
        if (!expect(r, w, WireType::Varint, "tensor data_type") || !r.readVarint(&v)) return false;
        type = static_cast<int64_t>(v);
        return true;
      }
      case 3: return r.fail("segmented tensors are not supported");
      case 4: return countRepeated(r, w, 4, &floats);
      case 5: return countRepeated(r, w, 0, &int32s);
      case 6: ++strings; return expect(r, w, WireType::LengthDelimited, "string_data") && r.skip(w);
      case 7: return countRepeated(r, w, 0, &int64s);
      // `name` is null for tensors in node attributes, whose names nobody needs; initialisers pass
      // a string to be filled.
      case 8: return expect(r, w, WireType::LengthDelimited, "tensor name") && (name ? r.readString(name) : r.skip(w));
      case 9: {
        const uint8_t* raw;
        if (!expect(r, w, WireType::LengthDelimited, "raw_data") || !r.readBytes(&raw, &rawSize)) return false;
        hasRaw = true;
        return true;
      }
      case 10: return countRepeated(r, w, 8, &doubles);
      case 11: return countRepeated(r, w, 0, &uint64s);
      case 13: return r.fail("tensors with external data are not supported");
      case 14: {
        uint64_t v;
        if (!expect(r, w, WireType::Varint, "data_location") || !r.readVarint(&v)) return false;
        // Zero is the default location, meaning the data is in the file itself, so a model that
        // spells it out is still accepted.
        return v == 0 || r.fail("tensors with external data are not supported");
      }
      default: return r.skip(w);
    }
  });
  if (!ok) return false;
  // Starting at 1 means a tensor without dimensions is a scalar and must hold exactly one value. A
  // dimension of 0 makes the count 0, so such a tensor must hold none.
  uint64_t count = 1;
  for (int64_t d : dims) {
    if (d < 0 || d > kOnnxMaxDimension) return parent.fail("bad tensor dimension " + std::to_string(d));
    count *= static_cast<uint64_t>(d);
    if (count > (uint64_t{1} << 40)) return parent.fail("tensor too large");
  }
  uint64_t held = 0;
  // When raw data is present it alone gives the number of values held. A FLOAT tensor of 2 x 3
  // needs 24 raw bytes: 24 / 4 = 6 = 2 * 3.
  if (hasRaw) {
    const size_t element = rawElementSize(type);
    if (element == 0) return parent.fail("raw data of tensor type " + std::to_string(type));
    if (rawSize % element) return parent.fail("tensor raw data of a partial element");
    held = rawSize / element;
  } else {
    switch (type) {
      case 1: held = floats; break;
      // The small integer types, BOOL and the 16-bit floats have no data field of their own; ONNX
      // stores them one value per int32_data entry.
      case 2: case 3: case 4: case 5: case 6: case 9: case 10: case 16: held = int32s; break;
      case 7: held = int64s; break;
      case 8: held = strings; break;
      case 11: held = doubles; break;
      case 12: case 13: held = uint64s; break;
      default: held = floats + int32s + int64s + doubles + uint64s + strings; break;
    }
  }
  // Both too few and too many values are refused: a 2 x 3 tensor with 5 or 7 floats fails here.
  if (held != count) {
    return parent.fail("tensor data holds " + std::to_string(held) + " values where its dimensions give " +
                       std::to_string(count));
  }
  return true;
}

// The main graph is depth 0, so subgraphs down to depth 8 are read and the next level is refused.
// This bounds the recursion between readGraph and checkNode, which the file's nesting would
// otherwise control.
constexpr int kMaxGraphDepth = 8;
constexpr uint32_t kGraphNode = 1;
constexpr uint32_t kNodeAttribute = 5;
constexpr uint32_t kAttributeTensor = 5, kAttributeGraph = 6, kAttributeTensors = 10, kAttributeGraphs = 11;

// Declared ahead because checkNode and readGraph call each other: a node's attributes may hold
// whole graphs, as the branches of a conditional do.
bool readGraph(ProtoReader& parent, const uint8_t* data, size_t size, OnnxGraphInterface* out,
               std::set<std::string>* initializers, int depth);

// Tensors and subgraphs held by a node's attributes.
bool checkNode(ProtoReader& parent, const uint8_t* data, size_t size, int depth) {
  return forEachField(parent, data, size, [&](ProtoReader& r, uint32_t number, WireType type) {
    if (number != kNodeAttribute) return r.skip(type);
    const uint8_t* attr;
    size_t attrSize;
    if (!readSubMessage(r, type, "attribute", &attr, &attrSize)) return false;
    return forEachField(r, attr, attrSize, [&](ProtoReader& a, uint32_t n, WireType w) {
      const uint8_t* value;
      size_t valueSize;
      // The single and the repeated form of a field have different numbers but the same payload,
      // and a repeated field arrives one occurrence at a time, so both take the same path.
      if (n == kAttributeTensor || n == kAttributeTensors) {
        return readSubMessage(a, w, "attribute tensor", &value, &valueSize) && checkTensor(a, value, valueSize, nullptr);
      }
      if (n == kAttributeGraph || n == kAttributeGraphs) {
        // Null for both collections keeps a subgraph's inputs, outputs and initialisers out of the
        // main interface, while its tensors are still checked.
        return readSubMessage(a, w, "attribute graph", &value, &valueSize) &&
               readGraph(a, value, valueSize, nullptr, nullptr, depth + 1);
      }
      return a.skip(w);
    });
  });
}

// Collects the interface of the main graph (`out` set) and checks the tensors of every graph.
bool readGraph(ProtoReader& parent, const uint8_t* data, size_t size, OnnxGraphInterface* out,
               std::set<std::string>* initializers, int depth) {
  if (depth > kMaxGraphDepth) return parent.fail("graphs nested too deeply");
  return forEachField(parent, data, size, [&](ProtoReader& r, uint32_t number, WireType type) {
    if (number == kGraphInput || number == kGraphOutput) {
      const uint8_t* value;
      size_t valueSize;
      if (!readSubMessage(r, type, "value info", &value, &valueSize)) return false;
      // In a subgraph only the wire type and the length of the declaration are checked; its
      // contents are not looked at.
      if (!out) return true;
      auto& list = number == kGraphInput ? out->inputs : out->outputs;
      if (list.size() >= kMaxValues) return r.fail("too many graph inputs or outputs");
      // The entry is appended before it is parsed, so a failure leaves a half-filled one behind.
      // readOnnxGraphInterface clears the whole result in that case.
      list.emplace_back();
      return readValueInfo(r, value, valueSize, &list.back());
    }
    if (number == kGraphInitializer) {
      const uint8_t* tensor;
      size_t tensorSize;
      std::string name;
      if (!readSubMessage(r, type, "initializer", &tensor, &tensorSize) || !checkTensor(r, tensor, tensorSize, &name))
        return false;
      // The names are only gathered here, as an initialiser may come before or after the input of
      // the same name. The inputs are filtered once the whole model has been read.
      if (initializers) initializers->insert(std::move(name));
      return true;
    }
    if (number == kGraphNode) {
      const uint8_t* node;
      size_t nodeSize;
      return readSubMessage(r, type, "node", &node, &nodeSize) && checkNode(r, node, nodeSize, depth);
    }
    return r.skip(type);
  });
}

}  // namespace

// Walks the top-level fields, descends into the graph and skips the rest. `out` must not be null,
// while `error` may be. A graph field that occurs again adds to the same lists and the same set of
// initialiser names.
bool readOnnxGraphInterface(const uint8_t* data, size_t size, OnnxGraphInterface* out, std::string* error) {
  *out = {};
  ProtoReader r(data, size);
  std::set<std::string> initializers;
  bool sawGraph = false;
  uint32_t number;
  WireType type;
  while (r.next(&number, &type)) {
    if (number == kModelGraph) {
      const uint8_t* graph;
      size_t graphSize;
      // The breaks in this loop carry no result of their own; the reader's error, tested after the
      // loop, tells a failure from a normal end.
      if (!readSubMessage(r, type, "graph", &graph, &graphSize)) break;
      sawGraph = true;
      if (!readGraph(r, graph, graphSize, out, &initializers, 0)) break;
    } else if (!r.skip(type)) {
      break;
    }
  }
  // Empty input ends the loop at once without an error, so the missing graph has to be turned into
  // one here.
  if (!r.failed() && !sawGraph) r.fail("the model holds no graph");
  if (r.failed()) {
    if (error) *error = "malformed ONNX model: " + r.error();
    *out = {};
    return false;
  }
  // Older files list initialisers among the inputs; the caller feeds only the others.
  std::erase_if(out->inputs, [&](const OnnxTensorInfo& t) { return initializers.count(t.name) > 0; });
  return true;
}

}  // namespace vmo::coreml
