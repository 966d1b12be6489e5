// MakeParamPairList: an ordered list of referenced (key, value) C strings, and its ParamMap.
#pragma once

#include <deque>
#include <memory>
#include <utility>

#include "ue/ParamMap.h"

using CStringPair = std::pair<const char*, const char*>;
using ParamPairList = std::deque<CStringPair>;

// A new list holding this one pair; callers append the rest at the back. The strings are
// referenced, not copied: they must outlive the list.
std::unique_ptr<ParamPairList> MakeParamPairList(const char* key, const char* value);

// Inserts the pairs in list order; the first pair of a repeated key wins.
ParamMap ToParamMap(const ParamPairList& list);
