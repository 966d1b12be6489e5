// Test support: the type each depth parameter key is read as, for checking that every default
// and family value converts under its reader.
#pragma once

#include <span>
#include <string_view>

namespace depth_test {

enum class ParamType { Float, Double, Int, Int16, UInt, Flag, Text };

struct KeyType {
  std::string_view key;
  ParamType type;
};

// Every typed key of the common defaults and of the family tables' own keys; a key read with two
// types is listed once per type.
std::span<const KeyType> DepthParamKeyTypes();

}  // namespace depth_test
