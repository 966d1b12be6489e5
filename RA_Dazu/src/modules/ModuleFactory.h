// ModuleFactory: the node and edge weight modules by the names the engines' set-up tables use.
#pragma once

#include <memory>
#include <string>

#include "ue/ParamMap.h"

class NodeWeightModule;
class EdgeWeightModule;

// The module for `name` (exact, case-sensitive) built with `params`, or an empty pointer for a
// name the factory does not know. A constructor's exception (missing required key:
// std::out_of_range; malformed value: boost::bad_lexical_cast) passes to the caller.
std::shared_ptr<NodeWeightModule> CreateNodeModule(const std::string& name, const ParamMap& params);
std::shared_ptr<EdgeWeightModule> CreateEdgeModule(const std::string& name, const ParamMap& params);
