// Guarded removal of the kernel cache folder.
#include "seg/cache_folder.h"

#include <filesystem>
#include <system_error>

#include "vmolog.h"

namespace vmoseg {

namespace {
vmo::logapi::Logger gCacheFolderLog("VmoSeg");
}

bool RemoveCacheFolder(const std::string& folder, std::string_view name) {
  namespace fs = std::filesystem;
  // The image library answers "disabled" or an empty text when it has no cache folder: neither
  // may turn into a removal relative to the working folder.
  fs::path p = fs::path(folder).lexically_normal();
  if (!p.empty() && !p.has_filename()) p = p.parent_path();  // "…/opencl_cache/"
  if (folder.empty() || !p.is_absolute() || p.filename() != fs::path(name)) {
    VMOLOG(gCacheFolderLog, 4, "ERROR: Refusing to delete cache folder '" << folder << "'");
    return false;
  }
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) {
    VMOLOG(gCacheFolderLog, 4, "ERROR: Can't delete cache folder " << p.string() << ": " << ec.message());
    return false;
  }
  VMOLOG(gCacheFolderLog, 2, "Deleted cache folder " << p.string());
  return true;
}

}  // namespace vmoseg
