// ColorHistoryErfVariants: the name table and construction of the erf variants.
#include "modules/ColorHistoryErfVariants.h"

#include <array>
#include <string>

#include "modules/AggressiveColorHistoryErf.h"
#include "modules/ConservativeColorHistoryErf.h"
#include "modules/MotionColorHistoryErf.h"

namespace {

using Kind = ColorHistoryErfKind;

// Ties each factory name to a history class and a colour transform, and builds the module from
// such an entry. A caller looks a name up with FindColorHistoryErfVariant and passes the entry to
// CreateColorHistoryErf, which switches on its kind. The table is constant and static, so returned
// spans and pointers stay valid for the whole run. Its declared size must follow the number of
// entries.
constexpr std::array<ColorHistoryErfVariant, 9> kVariants = {{
    {"AggressiveColorHistoryErf", Kind::Aggressive, IdentityColorTransform},
    {"ConservativeColorHistoryErf", Kind::Conservative, IdentityColorTransform},
    {"AggressiveColorHistoryErfLinear", Kind::Aggressive, LinearColorTransform},
    {"ConservativeColorHistoryErfLinear", Kind::Conservative, LinearColorTransform},
    {"AggressiveColorHistoryErfLrg", Kind::Aggressive, LrgColorTransform},
    {"ConservativeColorHistoryErfLrg", Kind::Conservative, LrgColorTransform},
    {"AggressiveColorHistoryErfLinearLrg", Kind::Aggressive, LinearLrgColorTransform},
    {"ConservativeColorHistoryErfLinearLrg", Kind::Conservative, LinearLrgColorTransform},
    {"MotionColorHistoryErf", Kind::Motion, LinearLrgColorTransform},
}};

}  // namespace

std::span<const ColorHistoryErfVariant> ColorHistoryErfVariants() { return kVariants; }

const ColorHistoryErfVariant* FindColorHistoryErfVariant(std::string_view name) {
  for (const ColorHistoryErfVariant& variant : kVariants) {
    // Names match exactly, including case, so a name that merely begins like a longer one does not
    // select it.
    if (variant.name == name) return &variant;
  }
  return nullptr;
}

std::shared_ptr<NodeWeightModule> CreateColorHistoryErf(const ColorHistoryErfVariant& variant,
                                                        const ParamMap& params) {
  const std::string name(variant.name);
  switch (variant.kind) {
    case Kind::Aggressive:
      return std::make_shared<AggressiveColorHistoryErf>(name, params, variant.transform);
    case Kind::Conservative:
      return std::make_shared<ConservativeColorHistoryErf>(name, params, variant.transform);
    case Kind::Motion:
      // This constructor takes no name, so the table's name does not reach the module.
      return std::make_shared<MotionColorHistoryErf>(params, variant.transform);
  }
  // Reached only by a kind value outside the enumerators.
  return nullptr;
}
