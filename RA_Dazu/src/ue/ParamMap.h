// ParamMap: engine and module parameters by name, each value as text.
#pragma once

#include <map>
#include <string>

using ParamMap = std::map<std::string, std::string>;
