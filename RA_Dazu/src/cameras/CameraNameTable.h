// The process-wide camera-name table and the name array that camera enumeration hands out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vmo {

struct CameraNameEntry {
  int32_t type = 0;   // camera type number of the plug-in loader
  int32_t index = 0;  // camera index handed to the plug-in
};

// Guarded by one process-wide lock: enumeration replaces table and array together, the
// extractor's start looks names up.
class CameraNameTable {
public:
  static std::optional<CameraNameEntry> Lookup(const std::wstring& name);
  static size_t Size();

  // Replaces the table and the returned array in one step; the array's strings are copies of
  // `names`. The caller's view of the previous array ends here.
  static void Replace(std::unordered_map<std::wstring, CameraNameEntry> table, const std::vector<std::wstring>& names,
                      int32_t* count, wchar_t*** array);
  // Empties the table and frees the returned array.
  static void Clear();
};

}  // namespace vmo
