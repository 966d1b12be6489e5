// The engine's cache folder for compiled kernels, process-wide.
#pragma once

#include <string>

namespace vmo::mlcommon {

// Sets the folder; 0 on success, -1 for an empty name. The folder is not created here.
int SetCacheDir(const std::string& folder);
// Writes the folder into `folder` and returns 0; until one is set it is the per-user cache
// folder's "velmoraml" sub-folder. The CPU engine compiles no kernels, so it writes nothing there.
int GetCacheDir(std::string& folder);

}  // namespace vmo::mlcommon
