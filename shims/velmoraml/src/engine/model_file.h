// The engine's model files: where they are, what they must hash to, and loading them checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/seg_graph.h"

namespace vmo::ml {

struct ModelInfo {
  const char* fileName;
  const char* sha256;
  uint64_t bytes;  // size of the genuine file, for a clearer message on a cut-off copy
};

// The general model (256x256 input) and the landscape model (144x256 input).
const ModelInfo& GeneralModel();
const ModelInfo& LandscapeModel();

// Where the models are looked for when the caller names no folder: "share/tessivo/models" beside
// the folder that holds this library (build tree and installed tree alike).
std::string DefaultModelDir();

// Reads `path` whole (at most the reader's size cap) and checks it against the model's size and
// SHA-256. Raises ModelError, naming the file, when it is missing, unreadable, cut off, or has
// another hash.
std::vector<uint8_t> ReadCheckedModelFile(const std::string& path, const ModelInfo& model);

// Reads, checks and parses one model from `dir`.
SegGraph LoadModel(const std::string& dir, const ModelInfo& model);

}  // namespace vmo::ml
