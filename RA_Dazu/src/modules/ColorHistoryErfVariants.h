// ColorHistoryErfVariants: the factory names of the colour-history-with-erf modules, the class
// and colour transform each name stands for, and their construction, for the module factory.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "modules/ColorTransform.h"
#include "ue/ParamMap.h"

class NodeWeightModule;

enum class ColorHistoryErfKind { Aggressive, Conservative, Motion };

struct ColorHistoryErfVariant {
  std::string_view name;  // factory name; the module is named it + "Node"
  ColorHistoryErfKind kind;
  ColorTransform transform;
};

// The nine names in the factory's order.
std::span<const ColorHistoryErfVariant> ColorHistoryErfVariants();
// Null for a name that is not a colour-history-with-erf variant.
const ColorHistoryErfVariant* FindColorHistoryErfVariant(std::string_view name);
// The variant's module, built with its name and transform; the constructors' errors pass through.
std::shared_ptr<NodeWeightModule> CreateColorHistoryErf(const ColorHistoryErfVariant& variant,
                                                        const ParamMap& params);
