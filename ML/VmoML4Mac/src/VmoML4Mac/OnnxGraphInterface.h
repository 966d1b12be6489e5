// The declared inputs and outputs of an ONNX model (names, element types, shapes), read from the
// file's bytes: OpenCV's importer runs the graph but does not report them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmo::coreml {

// ONNX element types this library tells apart.
enum OnnxElementType : int32_t {
  kOnnxFloat = 1,
  kOnnxUint8 = 2,
  kOnnxInt32 = 6,
  kOnnxDouble = 11,
};

struct OnnxTensorInfo {
  std::string name;
  bool isTensor = false;      // false for sequences, maps and the like
  int32_t elementType = 0;
  bool hasShape = false;
  std::vector<int64_t> dims;  // -1 where the graph leaves a dimension open
};

struct OnnxGraphInterface {
  std::vector<OnnxTensorInfo> inputs;   // graph inputs that are not initialisers
  std::vector<OnnxTensorInfo> outputs;
};

// Largest single dimension and rank accepted from a file; larger values mean a damaged model.
constexpr int64_t kOnnxMaxDimension = int64_t{1} << 24;
constexpr size_t kOnnxMaxRank = 16;

// Reads the graph's interface from a serialised ModelProto. False with a reason on malformed
// bytes (lengths past the end, wrong wire types, negative or absurd dimensions, no graph).
bool readOnnxGraphInterface(const uint8_t* data, size_t size, OnnxGraphInterface* out, std::string* error);

}  // namespace vmo::coreml
