// Model file lookup and integrity check: nothing reaches the parser unless its hash is the pinned one.
#include "engine/model_file.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include "engine/sha256.h"
#include "engine/tflite_reader.h"

namespace vmo::ml {

namespace fs = std::filesystem;

// Locates a model file, reads it into memory once, checks it and hands it to the parser. LoadModel
// joins the folder and the file name, and ReadCheckedModelFile returns the same buffer it hashed,
// so the parser sees exactly the checked bytes. Failures of the file checks leave as ModelError.
const ModelInfo& GeneralModel() {
  static const ModelInfo info{"selfie_segmentation.tflite",
                              "8d13b7fae74af625c641226813616a2117bd6bca19eb3b75574621fc08557f27", 249024};
  return info;
}

const ModelInfo& LandscapeModel() {
  static const ModelInfo info{"selfie_segmentation_landscape.tflite",
                              "4aafe6223bb8dac6fac8ca8ed56852870a33051ef3f6238822d282a109962894", 249792};
  return info;
}

std::string DefaultModelDir() {
  Dl_info info{};
  // dladdr maps this function's own address to the binary that contains it; if that fails, the
  // fallback is relative to the working directory.
  if (::dladdr(reinterpret_cast<void*>(&DefaultModelDir), &info) == 0 || !info.dli_fname) return "share/tessivo/models";
  std::error_code ec;
  // Resolves symlinks, so the folder is taken from the real library: /opt/a/lib/x.so gives
  // /opt/a/share/tessivo/models.
  fs::path lib = fs::canonical(info.dli_fname, ec);
  if (ec) lib = info.dli_fname;
  return (lib.parent_path().parent_path() / "share" / "tessivo" / "models").string();
}

std::vector<uint8_t> ReadCheckedModelFile(const std::string& path, const ModelInfo& model) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw ModelError("model file not found: " + path);
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw ModelError("model file cannot be read: " + path);
  // Tested before the buffer is allocated, so an oversized file costs no memory.
  if (size > kMaxModelBytes) throw ModelError("model file is too large to be a segmentation model: " + path);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::ifstream in(path, std::ios::binary);
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    throw ModelError("model file cannot be read: " + path);
  // Only a short file stops here; a longer one fails on the hash below.
  if (bytes.size() < model.bytes)
    throw ModelError("model file is truncated: " + path + " has " + std::to_string(bytes.size()) + " of " +
                     std::to_string(model.bytes) + " bytes");
  const std::string got = Sha256Hex(bytes.data(), bytes.size());
  if (got != model.sha256)
    throw ModelError("model file is damaged or altered: " + path + " has SHA-256 " + got + ", expected " + model.sha256);
  return bytes;
}

SegGraph LoadModel(const std::string& dir, const ModelInfo& model) {
  const std::string path = (fs::path(dir) / model.fileName).string();
  std::vector<uint8_t> bytes = ReadCheckedModelFile(path, model);
  return ReadTfliteGraph(bytes.data(), bytes.size());
}

}  // namespace vmo::ml
