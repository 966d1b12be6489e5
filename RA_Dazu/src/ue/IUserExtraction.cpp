// IUserExtraction: the interface's own behaviour, its destructor and the two reset defaults.
#include "ue/IUserExtraction.h"

#include "ue/CleanupRegistry.h"

IUserExtraction::~IUserExtraction() {
  if (CleanupRegistry* registry = CleanupRegistry::Instance()) registry->RunAll();
}

bool IUserExtraction::ResetWithFrame(std::shared_ptr<vmo::Frame>) { return false; }

bool IUserExtraction::IsResetNeeded(const std::shared_ptr<vmo::Frame>&) { return false; }
