// CleanupRegistry: process-wide named clean-up callbacks, run and forgotten whenever an engine is destroyed.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

class CleanupRegistry {
public:
  using Callback = void (*)();
  using Check = bool (*)();

  // The process-wide registry, created on first use; null once it has been destroyed at exit.
  static CleanupRegistry* Instance();

  // Registers fn under name unless fn is null or the name is taken; true when added.
  bool Add(const std::string& name, Callback fn);
  bool Add(const std::string& name, Check fn);
  void Remove(const std::string& name);
  // Calls every callback once and empties the registry. Callbacks run without the registry
  // locked; one registered meanwhile waits for the next run.
  void RunAll();
  // Calls every callback and answers the AND of the checks' results (plain callbacks count
  // as true; true when empty). Keeps the entries.
  bool RunAllAnd();

  size_t Size() const;
  bool Contains(const std::string& name) const;

  CleanupRegistry(const CleanupRegistry&) = delete;
  CleanupRegistry& operator=(const CleanupRegistry&) = delete;

private:
  struct Entry {
    Callback plain = nullptr;
    Check check = nullptr;
    bool Call() const;
  };

  CleanupRegistry();
  // Runs the callbacks first; one that throws here ends the process.
  ~CleanupRegistry();

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};
