// MakeParamPairList: an ordered list of referenced (key, value) C strings, and its ParamMap.
#include "ue/MakeParamPairList.h"

std::unique_ptr<ParamPairList> MakeParamPairList(const char* key, const char* value) {
  auto list = std::make_unique<ParamPairList>();
  list->emplace_back(key, value);
  return list;
}

ParamMap ToParamMap(const ParamPairList& list) {
  ParamMap map;
  // emplace_hint keeps an existing key's value, so the earlier pair wins.
  for (const auto& [key, value] : list) map.emplace_hint(map.end(), key, value);
  return map;
}
