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
constexpr size_t kMaxValues = 4096;

bool expect(ProtoReader& r, WireType got, WireType want, const char* what) {
  if (got == want) return true;
  return r.fail(std::string("wrong wire type for ") + what);
}

// Runs `field` on each field of the sub-message [data, data + size); errors go to `parent`.
template <typename F>
bool forEachField(ProtoReader& parent, const uint8_t* data, size_t size, F field) {
  ProtoReader r(data, size);
  uint32_t number;
  WireType type;
  while (r.next(&number, &type)) {
    if (!field(r, number, type)) break;
  }
  if (r.failed()) return parent.fail(r.error());
  return true;
}

bool readSubMessage(ProtoReader& r, WireType type, const char* what, const uint8_t** data, size_t* size) {
  return expect(r, type, WireType::LengthDelimited, what) && r.readBytes(data, size);
}

bool readDimension(ProtoReader& parent, const uint8_t* data, size_t size, std::vector<int64_t>* dims) {
  int64_t value = -1;
  bool ok = forEachField(parent, data, size, [&](ProtoReader& r, uint32_t number, WireType type) {
    if (number == kDimValue) {
      uint64_t raw;
      if (!expect(r, type, WireType::Varint, "dim_value") || !r.readVarint(&raw)) return false;
      const int64_t v = static_cast<int64_t>(raw);
      if (v < 0) return r.fail("negative dimension " + std::to_string(v));
      if (v > kOnnxMaxDimension) return r.fail("dimension too large: " + std::to_string(v));
      value = v;
      return true;
    }
    if (number == kDimParam) {
      std::string ignored;
      return expect(r, type, WireType::LengthDelimited, "dim_param") && r.readString(&ignored);
    }
    return r.skip(type);
  });
  if (!ok) return false;
  if (dims->size() >= kOnnxMaxRank) return parent.fail("tensor rank above " + std::to_string(kOnnxMaxRank));
  dims->push_back(value);
  return true;
}

bool readTensorType(ProtoReader& parent, const uint8_t* data, size_t size, OnnxTensorInfo* info) {
  info->isTensor = true;
  return forEachField(parent, data, size, [&](ProtoReader& r, uint32_t number, WireType type) {
    if (number == kTensorElemType) {
      uint64_t raw;
      if (!expect(r, type, WireType::Varint, "elem_type") || !r.readVarint(&raw)) return false;
      const int64_t v = static_cast<int64_t>(raw);
      if (v < 0 || v > 1000) return r.fail("bad element type " + std::to_string(v));
      info->elementType = static_cast<int32_t>(v);
      return true;
    }
    if (number == kTensorShape) {
      const uint8_t* shape;
      size_t shapeSize;
      if (!readSubMessage(r, type, "shape", &shape, &shapeSize)) return false;
      info->hasShape = true;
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

bool readGraph(ProtoReader& parent, const uint8_t* data, size_t size, OnnxGraphInterface* out,
               std::set<std::string>* initializers) {
  return forEachField(parent, data, size, [&](ProtoReader& r, uint32_t number, WireType type) {
    if (number == kGraphInput || number == kGraphOutput) {
      const uint8_t* value;
      size_t valueSize;
      if (!readSubMessage(r, type, "value info", &value, &valueSize)) return false;
      auto& list = number == kGraphInput ? out->inputs : out->outputs;
      if (list.size() >= kMaxValues) return r.fail("too many graph inputs or outputs");
      list.emplace_back();
      return readValueInfo(r, value, valueSize, &list.back());
    }
    if (number == kGraphInitializer) {
      const uint8_t* tensor;
      size_t tensorSize;
      if (!readSubMessage(r, type, "initializer", &tensor, &tensorSize)) return false;
      return forEachField(r, tensor, tensorSize, [&](ProtoReader& t, uint32_t n, WireType w) {
        if (n != kTensorProtoName) return t.skip(w);
        std::string name;
        if (!expect(t, w, WireType::LengthDelimited, "initializer name") || !t.readString(&name)) return false;
        initializers->insert(std::move(name));
        return true;
      });
    }
    return r.skip(type);
  });
}

}  // namespace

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
      if (!readSubMessage(r, type, "graph", &graph, &graphSize)) break;
      sawGraph = true;
      if (!readGraph(r, graph, graphSize, out, &initializers)) break;
    } else if (!r.skip(type)) {
      break;
    }
  }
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
