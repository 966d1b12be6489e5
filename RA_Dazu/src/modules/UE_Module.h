// UE_Module: the legacy pipeline's named-buffer modules, which hand results on through buffer ready flags.
#pragma once

#include <memory>
#include <utility>

class UE_Data;

class UE_Module {
public:
  // Reads its inputs from the current set (waiting for their ready flags) and marks its output
  // ready at the end. The previous set carries models learned on the last frame; modules that
  // work on one set ignore it.
  virtual void Run(UE_Data* current, UE_Data* previous) = 0;
  // Destroys and frees the module.
  virtual void Free() = 0;

protected:
  // Modules are freed through Free, never deleted by their owner.
  virtual ~UE_Module() = default;
};

struct UE_ModuleFree {
  void operator()(UE_Module* m) const {
    if (m) m->Free();
  }
};
template <typename T>
using UE_ModulePtr = std::unique_ptr<T, UE_ModuleFree>;

// The one place a module is allocated; its Free releases it.
template <typename T, typename... Args>
UE_ModulePtr<T> MakeModule(Args&&... args) {
  return UE_ModulePtr<T>(new T(std::forward<Args>(args)...));
}
