// ParamTable: building a ParamMap from a constant pair list.
#include "ue/ParamTable.h"

ParamMap ParamMapFromTable(ParamTable table) {
  ParamMap map;
  for (const ParamPair& p : table) map.emplace(std::string(p.key), std::string(p.value));
  return map;
}
