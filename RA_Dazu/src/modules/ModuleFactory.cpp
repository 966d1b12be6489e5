// ModuleFactory: the name tables of the node and edge modules, tested in table order.
#include "modules/ModuleFactory.h"

#include <array>
#include <string_view>

#include "modules/AggressiveColorHistogramNode.h"
#include "modules/BgDisparityNode.h"
#include "modules/BrightnessModelColorHistory.h"
#include "modules/ColorHistogramNode.h"
#include "modules/ColorHistoryEdge.h"
#include "modules/ColorHistoryErfVariants.h"
#include "modules/ConservativeColorHistogramNode.h"
#include "modules/ConservativeColorHistory.h"
#include "modules/ConstantEdge.h"
#include "modules/CornerDetectorNode.h"
#include "modules/DisparityNode.h"
#include "modules/ExternalWeightEdge.h"
#include "modules/ExternalWeightNode.h"
#include "modules/FaceDetectorNode.h"
#include "modules/GaussEdge.h"
#include "modules/GraphCutStabilizer.h"
#include "modules/HandColorHistogramNode.h"
#include "modules/LurkerDetectorNode.h"
#include "modules/MotionEdge.h"
#include "modules/PantsDetectorNode.h"
#include "modules/WhiteBGDetectorNode.h"

namespace {

// The white-background detector's brightness threshold; no parameter sets it.
constexpr int32_t kWhiteBackgroundBrightness = 200;

// One row of a name table. A plain function pointer and a view of a string literal let the whole
// table be built at compile time. The creator receives the name so that one function can serve
// several rows.
template <typename Base>
struct Entry {
  std::string_view name;
  std::shared_ptr<Base> (*create)(std::string_view name, const ParamMap& params);
};

// The creator for a class that needs nothing but the parameters. It makes a new object on each
// call, and whatever the constructor throws passes through.
template <typename Base, typename Class>
std::shared_ptr<Base> Make(std::string_view /*name*/, const ParamMap& params) {
  return std::make_shared<Class>(params);
}

// The colour-history-with-erf variants take their own name and colour transform from their table.
std::shared_ptr<NodeWeightModule> MakeErf(std::string_view name, const ParamMap& params) {
  // The lookup result is dereferenced directly, so every row that uses MakeErf must have a variant
  // of exactly the same name.
  return CreateColorHistoryErf(*FindColorHistoryErfVariant(name), params);
}

// Needs its own creator because this constructor takes a second argument, which Make cannot
// supply.
std::shared_ptr<NodeWeightModule> MakeWhiteBackground(std::string_view /*name*/, const ParamMap& params) {
  return std::make_shared<WhiteBGDetectorNode>(params, kWhiteBackgroundBrightness);
}

using NodeEntry = Entry<NodeWeightModule>;
using EdgeEntry = Entry<EdgeWeightModule>;

// Change the count together with the rows. Too small a count does not compile, while too large a
// count adds rows with an empty name and a null creator, which a lookup of the empty name would
// match and call.
constexpr std::array<NodeEntry, 23> kNodeModules = {{
    {"ConservativeColorHistogram", Make<NodeWeightModule, ConservativeColorHistogramNode>},
    {"AggressiveColorHistogram", Make<NodeWeightModule, AggressiveColorHistogramNode>},
    {"ColorHistogram", Make<NodeWeightModule, ColorHistogramNode>},
    {"ConservativeColorHistory", Make<NodeWeightModule, ConservativeColorHistory>},
    {"AggressiveColorHistoryErf", MakeErf},
    {"ConservativeColorHistoryErf", MakeErf},
    {"AggressiveColorHistoryErfLinear", MakeErf},
    {"ConservativeColorHistoryErfLinear", MakeErf},
    {"AggressiveColorHistoryErfLrg", MakeErf},
    {"ConservativeColorHistoryErfLrg", MakeErf},
    {"AggressiveColorHistoryErfLinearLrg", MakeErf},
    {"ConservativeColorHistoryErfLinearLrg", MakeErf},
    {"MotionColorHistoryErf", MakeErf},
    {"BrightnessModelColorHistory", Make<NodeWeightModule, BrightnessModelColorHistory>},
    {"FaceDetector", Make<NodeWeightModule, FaceDetectorNode>},
    {"Disparity", Make<NodeWeightModule, DisparityNode>},
    {"BgDisparity", Make<NodeWeightModule, BgDisparityNode>},
    {"WhiteBGDetector", MakeWhiteBackground},
    {"CornerDetector", Make<NodeWeightModule, CornerDetectorNode>},
    {"HandColorHistogram", Make<NodeWeightModule, HandColorHistogramNode>},
    {"PantsDetector", Make<NodeWeightModule, PantsDetectorNode>},
    {"LurkerDetector", Make<NodeWeightModule, LurkerDetectorNode>},
    {"ExternalWeight", Make<NodeWeightModule, ExternalWeightNode>},
}};

// Kept apart from the node table because the two build different base types. That also lets
// ExternalWeight stand in both, with the function called deciding which class is built.
constexpr std::array<EdgeEntry, 6> kEdgeModules = {{
    {"Constant", Make<EdgeWeightModule, ConstantEdge>},
    {"Motion", Make<EdgeWeightModule, MotionEdge>},
    {"Gauss", Make<EdgeWeightModule, GaussEdge>},
    {"ColorHistory", Make<EdgeWeightModule, ColorHistoryEdge>},
    {"GraphCutStabilizer", Make<EdgeWeightModule, GraphCutStabilizer>},
    {"ExternalWeight", Make<EdgeWeightModule, ExternalWeightEdge>},
}};

// Scans in order and stops at the first match, so a repeated name would hide the later row. The
// tables are short and the scan needs no set-up at run time. Base and N are deduced from the table
// passed in.
template <typename Base, size_t N>
std::shared_ptr<Base> Create(const std::array<Entry<Base>, N>& table, const std::string& name, const ParamMap& params) {
  for (const Entry<Base>& entry : table) {
    // Passes on the table's own name, which lasts for the whole program, and not a view of the
    // caller's string.
    if (entry.name == name) return entry.create(entry.name, params);
  }
  // An unknown name is reported by the empty pointer and a bad parameter by an exception, so
  // callers can tell the two apart.
  return nullptr;
}

}  // namespace

// Looks only at the node table, so an edge name such as Gauss gives an empty pointer here.
std::shared_ptr<NodeWeightModule> CreateNodeModule(const std::string& name, const ParamMap& params) {
  return Create(kNodeModules, name, params);
}

// The edge counterpart; a node name such as FaceDetector gives an empty pointer.
std::shared_ptr<EdgeWeightModule> CreateEdgeModule(const std::string& name, const ParamMap& params) {
  return Create(kEdgeModules, name, params);
}
