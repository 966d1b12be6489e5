// Model loading for the runner: a compiled model folder, or a zip archive unpacked first.
#include "VmoML4Mac/DnnSegImpl.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "VmoML4Mac/ConsoleLine.h"
#include "VmoML4Mac/ModelArchive.h"
#include "VmoML4Mac/Mobile2DUEMLModel.h"

namespace vmo::coreml {
namespace {

// The folder of the library holding the exported wrapper class; empty when unknown.
std::string libraryFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&Mobile2DUEMLModel::initWithContentsOfURL), &info) || !info.dli_fname) return {};
  std::error_code ec;
  const auto path = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::string() : path.parent_path().string();
}

// The model folder is removed recursively later, so the name must stay one component.
bool singleComponent(const char* name) {
  const std::string_view n(name);
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

}  // namespace

bool DnnSegImpl::InitModel(const DnnSegInfo* info) {
  useExternalInputBuffer = info->useExternalInputBuffer;
  if (!info->modelPath) {
    printLine("Create Model Error: no model path was given\n");
    return false;
  }
  const std::string path = info->modelPath;
  std::string modelFolder = path;
  bool unpacked = false;
  if (path.find(".zip") != std::string::npos) {
    if (!info->modelName || !singleComponent(info->modelName)) return false;
    const std::string unzipFolder = info->unzipDir ? std::string(info->unzipDir) : libraryFolder();
    if (unzipFolder.empty()) return false;
    std::string error;
    if (!extractModelArchive(path, unzipFolder, info->modelName, &error)) {
      printLine("Model archive refused: " + error);
      return false;
    }
    modelFolder = unzipFolder + "/" + info->modelName + ".mlmodelc";
    unpacked = true;
  }
  if (info->inputTensorName && info->outputTensorName) {
    model = Mobile2DUEMLModelQelvo::initWithContentsOfURL(modelFolder, info->inputTensorName, info->outputTensorName);
    if (!model) return false;  // the unpacked folder stays for inspection
  }
  if (unpacked && info->deleteUnzippedModel) {
    std::error_code ignored;
    std::filesystem::remove_all(modelFolder, ignored);
  }
  return model != nullptr;
}

}  // namespace vmo::coreml
