// Module: constructor and the default (empty) learning hooks.
#include "modules/Module.h"

Module::Module(const std::string& moduleName, const ParamMap& moduleParams)
    : name(moduleName), params(moduleParams) {}

Module::~Module() = default;

void Module::update(const vmo::Frame& /*frame*/) {}
void Module::DumpState(vmo::Frame& /*frame*/) {}
void Module::Reset() {}
void Module::SetInternalFlag(const std::string& /*flag*/, int /*value*/) {}
int Module::GetInternalFlag(const std::string& /*flag*/) { return -1; }
