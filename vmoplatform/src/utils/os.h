// Small operating-system helpers: folders, files, aligned memory, thread names, per-user folders.
#pragma once

#include <string>

namespace vmo::os {

// Creates the folder (mode 0777 less the umask); returns 1 whether or not it was created.
int CreateDir(const char* path);
// Memory aligned to `alignment` (a power of two, at least a pointer's size); null on failure.
void* AlignedMalloc(unsigned long alignment, unsigned long size);
void AlignedFree(void* p);
// Names the calling thread; Linux keeps 15 characters, so longer names are cut, not refused.
int NameCurThread(const char* name);
bool folderExists(const char* path);
bool fileExists(const char* path);

// The running program's absolute path and folder (from /proc/self/exe); empty when unknown.
std::string ExecutablePath();
std::string ExecutableDir();
// Per-user folders ($XDG_DATA_HOME/Tessivo, $XDG_CACHE_HOME/Tessivo, $XDG_STATE_HOME/Tessivo/logs),
// with the usual defaults under $HOME. Not created here.
std::string DataDir();
std::string CacheDir();
std::string LogDir();

}  // namespace vmo::os
