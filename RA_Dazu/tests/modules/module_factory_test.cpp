// CreateNodeModule and CreateEdgeModule: every name to its class and module name, the erf
// variants' transforms, unknown names, and constructor errors passed through without leaks.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "modules/AggressiveColorHistogramNode.h"
#include "modules/AggressiveColorHistoryErf.h"
#include "modules/BgDisparityNode.h"
#include "modules/BrightnessModelColorHistory.h"
#include "modules/ColorHistogramNode.h"
#include "modules/ColorHistoryEdge.h"
#include "modules/ColorHistoryErfVariants.h"
#include "modules/ConservativeColorHistogramNode.h"
#include "modules/ConservativeColorHistory.h"
#include "modules/ConservativeColorHistoryErf.h"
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
#include "modules/ModuleFactory.h"
#include "modules/MotionColorHistoryErf.h"
#include "modules/MotionEdge.h"
#include "modules/PantsDetectorNode.h"
#include "modules/WhiteBGDetectorNode.h"

namespace {

// Every key a module of the tables requires, small sizes for those that allocate by them.
const ParamMap kParams = {
    {"gamma", "1"},          {"hair_gamma", "1"},       {"bg_gamma", "1"},        {"sigma_inv", "1"},
    {"sigma_inv_hair", "1"}, {"sigma_inv_bg", "1"},     {"sigma_inv_fg", "1"},    {"offset_fg", "0"},
    {"offset_bg", "0"},      {"min_roi_size", "30"},    {"corner_angle_from", "80"}, {"corner_angle_to", "100"},
    {"fg_threshold", "50"},  {"min_line_length", "10"}, {"bg_prob", "0.1"},       {"width", "40"},
    {"height", "30"}};

// Runs the two factory functions over tables of names and checks the class, the stored name and
// the parameters of what they return. Each row gives a factory name, the expected class and the
// name the finished module must carry. A single map, kParams, serves all rows, so one row differs
// from the next only in its name. The later tests separate two kinds of failure: an unknown name
// returns an empty pointer, while bad parameters throw out of the constructor. The class is kept
// as std::type_index because std::type_info cannot be copied.
struct Row {
  const char* name;
  std::type_index type;
  const char* moduleName;
};

TEST(ModuleFactory, NodeNamesInTableOrder) {
  // Eight of the erf names share two classes, so the class alone cannot tell them apart; the
  // module name and the transform do. The module name is the factory name plus "Node", even where
  // the class name lacks that ending, as in ConservativeColorHistory.
  const std::vector<Row> rows = {
      {"ConservativeColorHistogram", typeid(ConservativeColorHistogramNode), "ConservativeColorHistogramNode"},
      {"AggressiveColorHistogram", typeid(AggressiveColorHistogramNode), "AggressiveColorHistogramNode"},
      {"ColorHistogram", typeid(ColorHistogramNode), "ColorHistogramNode"},
      {"ConservativeColorHistory", typeid(ConservativeColorHistory), "ConservativeColorHistoryNode"},
      {"AggressiveColorHistoryErf", typeid(AggressiveColorHistoryErf), "AggressiveColorHistoryErfNode"},
      {"ConservativeColorHistoryErf", typeid(ConservativeColorHistoryErf), "ConservativeColorHistoryErfNode"},
      {"AggressiveColorHistoryErfLinear", typeid(AggressiveColorHistoryErf), "AggressiveColorHistoryErfLinearNode"},
      {"ConservativeColorHistoryErfLinear", typeid(ConservativeColorHistoryErf),
       "ConservativeColorHistoryErfLinearNode"},
      {"AggressiveColorHistoryErfLrg", typeid(AggressiveColorHistoryErf), "AggressiveColorHistoryErfLrgNode"},
      {"ConservativeColorHistoryErfLrg", typeid(ConservativeColorHistoryErf), "ConservativeColorHistoryErfLrgNode"},
      {"AggressiveColorHistoryErfLinearLrg", typeid(AggressiveColorHistoryErf),
       "AggressiveColorHistoryErfLinearLrgNode"},
      {"ConservativeColorHistoryErfLinearLrg", typeid(ConservativeColorHistoryErf),
       "ConservativeColorHistoryErfLinearLrgNode"},
      {"MotionColorHistoryErf", typeid(MotionColorHistoryErf), "MotionColorHistoryErfNode"},
      {"BrightnessModelColorHistory", typeid(BrightnessModelColorHistory), "BrightnessModelColorHistoryNode"},
      {"FaceDetector", typeid(FaceDetectorNode), "FaceDetectorNode"},
      {"Disparity", typeid(DisparityNode), "DisparityNode"},
      {"BgDisparity", typeid(BgDisparityNode), "BgDisparityNode"},
      {"WhiteBGDetector", typeid(WhiteBGDetectorNode), "WhiteBGDetectorNode"},
      {"CornerDetector", typeid(CornerDetectorNode), "CornerDetectorNode"},
      {"HandColorHistogram", typeid(HandColorHistogramNode), "HandColorHistogramNode"},
      {"PantsDetector", typeid(PantsDetectorNode), "PantsDetectorNode"},
      {"LurkerDetector", typeid(LurkerDetectorNode), "LurkerDetectorNode"},
      {"ExternalWeight", typeid(ExternalWeightNode), "ExternalWeightNode"},
  };
  // A row lost from the table would otherwise just go untested. A new node name needs a new row
  // and a new count here.
  ASSERT_EQ(rows.size(), 23u);
  for (const Row& row : rows) {
    const std::shared_ptr<NodeWeightModule> module = CreateNodeModule(row.name, kParams);
    // Fatal, because the next lines dereference the pointer.
    ASSERT_NE(module, nullptr) << row.name;
    // typeid on the dereferenced pointer gives the exact dynamic type. A dynamic_cast would also
    // accept a class derived from the expected one.
    EXPECT_EQ(std::type_index(typeid(*module)), row.type) << row.name;
    EXPECT_EQ(module->name, row.moduleName);
    // The caller is the sole owner: the factory keeps no pointer to what it made.
    EXPECT_EQ(module.use_count(), 1) << row.name;
    // "ExternalWeight" is the one name in both tables. For the other node names the edge factory
    // has to return an empty pointer.
    EXPECT_EQ(CreateEdgeModule(row.name, kParams) != nullptr, std::string(row.name) == "ExternalWeight") << row.name;
    // The cast gives null for modules outside the ColorHistoryErf family, which skip the check.
    // MotionColorHistoryErf belongs to the family, so its name must be found among the variants
    // too.
    if (const auto* erf = dynamic_cast<const ColorHistoryErf*>(module.get())) {
      const ColorHistoryErfVariant* variant = FindColorHistoryErfVariant(row.name);
      ASSERT_NE(variant, nullptr) << row.name;
      EXPECT_EQ(erf->Transform(), variant->transform) << row.name;
    }
  }
  // The loop takes its expected transform from the variant table, so a wrong entry there could
  // agree with the module. These checks name the transform outright.
  const auto linearLrg = CreateNodeModule("ConservativeColorHistoryErfLinearLrg", kParams);
  EXPECT_EQ(dynamic_cast<const ColorHistoryErf&>(*linearLrg).Transform(), LinearLrgColorTransform);
  // A cast to a reference throws std::bad_cast when the class is wrong, where a pointer cast would
  // give null. The temporary pointer keeps the module alive until the whole expression is done.
  EXPECT_EQ(dynamic_cast<const ColorHistoryErf&>(*CreateNodeModule("MotionColorHistoryErf", kParams)).Transform(),
            LinearLrgColorTransform);
  // 200 is not among the values in kParams, so the threshold does not simply repeat an entry of
  // the map.
  EXPECT_EQ(dynamic_cast<const WhiteBGDetectorNode&>(*CreateNodeModule("WhiteBGDetector", kParams))
                .BrightnessThreshold(),
            200);
}

TEST(ModuleFactory, EdgeNamesInTableOrder) {
  // The module name ends in "Edge" even for GraphCutStabilizer, whose class name does not.
  const std::vector<Row> rows = {
      {"Constant", typeid(ConstantEdge), "ConstantEdge"},
      {"Motion", typeid(MotionEdge), "MotionEdge"},
      {"Gauss", typeid(GaussEdge), "GaussEdge"},
      {"ColorHistory", typeid(ColorHistoryEdge), "ColorHistoryEdge"},
      {"GraphCutStabilizer", typeid(GraphCutStabilizer), "GraphCutStabilizerEdge"},
      {"ExternalWeight", typeid(ExternalWeightEdge), "ExternalWeightEdge"},
  };
  for (const Row& row : rows) {
    const std::shared_ptr<EdgeWeightModule> module = CreateEdgeModule(row.name, kParams);
    ASSERT_NE(module, nullptr) << row.name;
    EXPECT_EQ(std::type_index(typeid(*module)), row.type) << row.name;
    EXPECT_EQ(module->name, row.moduleName);
    // The module stores the whole map, including the keys meant for other modules.
    EXPECT_EQ(module->params, kParams);
  }
  // "ColorHistory" names a node module nowhere; the edge reads the map it was given.
  EXPECT_EQ(CreateNodeModule("ColorHistory", kParams), nullptr);
  // A value that appears nowhere in kParams, to show that the parameter travels from the call into
  // the module.
  EXPECT_FLOAT_EQ(dynamic_cast<ConstantEdge&>(*CreateEdgeModule("Constant", {{"constant", "2.5"}})).Constant(), 2.5f);
}

TEST(ModuleFactory, UnknownNamesGiveEmptyPointers) {
  // Names match exactly: case, a trailing space and the added "Node" or "Edge" all count. The name
  // a module carries is therefore not one it can be created by.
  for (const char* name : {"colorhistogram", "", "PixelHistory", "PixelHistoryNode", "ColorHistogramNode",
                           "ConstantEdge", "gauss", "Gauss ", "ExternalWeightEdge"}) {
    // The quotes in the message make the empty name and the trailing space visible.
    EXPECT_EQ(CreateNodeModule(name, kParams), nullptr) << '"' << name << '"';
    EXPECT_EQ(CreateEdgeModule(name, kParams), nullptr) << '"' << name << '"';
  }
}

// Each throws after part of the module was built; AddressSanitizer's leak check sees the rest.
TEST(ModuleFactory, ConstructorErrorsPassThrough) {
  // sigma_inv is missing, and looking up a required key throws std::out_of_range.
  EXPECT_THROW(CreateEdgeModule("Motion", {{"gamma", "1"}}), std::out_of_range);
  // "0" parses as a number but is out of range for an interval, hence std::invalid_argument and
  // not a cast error.
  EXPECT_THROW(CreateEdgeModule("ColorHistory", {{"update_interval", "0"}}), std::invalid_argument);
  // Here too the text parses and the value is refused: a sigma of zero together with the edge
  // history switched on.
  EXPECT_THROW(CreateEdgeModule("Gauss", {{"use_edge_history", "1"}, {"sigma_edge", "0"}}), std::invalid_argument);
  // The threshold is read as an integer, so "2.5" is an error and is not rounded.
  EXPECT_THROW(CreateEdgeModule("GraphCutStabilizer", {{"sobel_thres", "2.5"}}), boost::bad_lexical_cast);
  EXPECT_THROW(CreateNodeModule("Disparity", {{"gamma", "1"}}), std::out_of_range);
  // Starting from the full map leaves one bad entry, so the exception can only come from that key.
  ParamMap badLast = kParams;
  badLast["use_l1_norm"] = "maybe";
  EXPECT_THROW(CreateEdgeModule("ColorHistory", badLast), boost::bad_lexical_cast);
  // The same method for a node module: all other keys are valid, and "ten" is not a number.
  ParamMap badCorner = kParams;
  badCorner["min_line_length"] = "ten";
  EXPECT_THROW(CreateNodeModule("CornerDetector", badCorner), boost::bad_lexical_cast);
}

}  // namespace
