// Camera-name table and the returned name array, under one process-wide lock.
#include "cameras/CameraNameTable.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace vmo {

namespace {

struct State {
  std::mutex mutex;
  std::unordered_map<std::wstring, CameraNameEntry> table = [] {
    std::unordered_map<std::wstring, CameraNameEntry> t;
    t.max_load_factor(1.0f);
    return t;
  }();
  // The array handed to the C caller and the strings it points at, owned here.
  std::vector<std::unique_ptr<wchar_t[]>> strings;
  std::unique_ptr<wchar_t*[]> array;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

std::optional<CameraNameEntry> CameraNameTable::Lookup(const std::wstring& name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.table.find(name);
  if (it == s.table.end()) return std::nullopt;
  return it->second;
}

size_t CameraNameTable::Size() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.table.size();
}

void CameraNameTable::Replace(std::unordered_map<std::wstring, CameraNameEntry> table,
                              const std::vector<std::wstring>& names, int32_t* count, wchar_t*** array) {
  // Build outside the lock; only the swap happens under it.
  std::vector<std::unique_ptr<wchar_t[]>> strings;
  strings.reserve(names.size());
  auto newArray = std::make_unique<wchar_t*[]>(names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) {
    auto str = std::make_unique<wchar_t[]>(names[i].size() + 1);
    std::wmemcpy(str.get(), names[i].c_str(), names[i].size() + 1);
    newArray[i] = str.get();
    strings.push_back(std::move(str));
  }
  newArray[names.size()] = nullptr;
  table.max_load_factor(1.0f);

  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.table.swap(table);
  s.strings.swap(strings);
  s.array.swap(newArray);
  if (count) *count = static_cast<int32_t>(names.size());
  if (array) *array = s.array.get();
}

void CameraNameTable::Clear() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.table.clear();
  s.strings.clear();
  s.array.reset();
}

}  // namespace vmo
