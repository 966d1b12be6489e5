// ParamTable: a constant list of (key, value) texts that becomes a ParamMap.
#pragma once

#include <span>
#include <string_view>

#include "ue/ParamMap.h"

struct ParamPair {
  std::string_view key;
  std::string_view value;
};

using ParamTable = std::span<const ParamPair>;

// Inserts the pairs in list order; a key listed twice keeps its first value.
ParamMap ParamMapFromTable(ParamTable table);
