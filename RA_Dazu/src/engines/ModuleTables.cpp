// ModuleTables: the default graph-cut weight modules of each depth-camera engine family.
#include "engines/ModuleTables.h"

#include <string>

#include "engines/UserExtraction.h"
#include "modules/ModuleFactory.h"

// Holds the default node and edge modules of each engine family as text parameters and installs
// them in an engine. Small builder functions produce parameter lists that differ in a few values,
// and MakeTable combines them into one table per family. ModuleTable builds all tables once and
// returns references into them. SetupModuleTable walks one table in order, replaces the two
// graph-size placeholders with the engine's real size, and creates and adds a module for each row.
const char kGraphWidthValue[] = "<graph width>";
const char kGraphHeightValue[] = "<graph height>";

namespace {

using Pairs = std::vector<CStringPair>;
constexpr ModuleKind N = ModuleKind::Node;
constexpr ModuleKind E = ModuleKind::Edge;

const Pairs kConstant = {{"constant", "20.0"}};

Pairs ColorHistory(const char* gamma, const char* bgErode, bool updateInterval) {
  Pairs p = {{"gamma", gamma},
             {"width", kGraphWidthValue},
             {"height", kGraphHeightValue},
             {"beta_edge", "-0.05"},
             {"finger_beta_edge", "-0.05"},
             {"use_adaptive_sigma", "1"},
             {"use_l1_norm", "1"},
             {"edge_history_edge_confidence", "0.05"},
             {"edge_history_edge_difference", "30"},
             {"edge_history_min_confidence", "0.25"},
             {"edge_history_kappa_edge", "0.5"},
             {"edge_history_beta_edge", "0.05"},
             {"fg_erode", "1"},
             {"bg_erode", bgErode}};
  // The key is left out altogether when the flag is false, so the module then receives no
  // update_interval at all.
  if (updateInterval) p.emplace_back("update_interval", "5");
  return p;
}
// These lists are filled during static initialisation, in the order written here. ModuleTable
// reads them when it is first called, so that call must come after this source's statics are set
// up.
const Pairs kColorHistory = ColorHistory("1000.0", "5", false);
const Pairs kColorHistoryAggressive = ColorHistory("1000.0", "5", true);
const Pairs kColorHistoryWide = ColorHistory("600.0", "1", false);

Pairs ColorHistogram(const char* gamma, bool gaussColor, bool updateInterval) {
  Pairs p = {{"gamma", gamma}};
  // The flag decides whether the key is present, not its value: true adds use_gauss_color with 0,
  // false omits it. Primesense is the one family that passes true.
  if (gaussColor) p.emplace_back("use_gauss_color", "0");
  p.insert(p.end(), {{"use_log", "1"}, {"log_likelihood_thres", "0"}, {"fg_erode", "0"}, {"bg_erode", "0"}});
  if (updateInterval) p.emplace_back("update_interval", "5");
  return p;
}
const Pairs kColorHistogram = ColorHistogram("150", false, false);
const Pairs kColorHistogramAggressive = ColorHistogram("150", false, true);

const Pairs kHandColorHistogram = {{"gamma", "400"}, {"fg_prob", "0.006"}};

// Both flags only add a key. IVCam15 sets the first and gets finger_gamma 80.0, Mantis sets the
// second, and the other families using this list set neither.
Pairs ConservativeErf(bool fingerGamma, bool shakeDetection) {
  Pairs p = {{"gamma", "40.0"}};
  if (fingerGamma) p.emplace_back("finger_gamma", "80.0");
  p.insert(p.end(), {{"bg_erode", "0.0"},
                     {"fg_erode", "0.0"},
                     {"count_max_confidence", "90.0"},
                     {"skip_fg_weight", "1"},
                     {"skip_fg_weight_thres", "0"},
                     {"update_rate", "0.95"}});
  if (shakeDetection) p.emplace_back("enable_camera_shaking_detection", "1");
  return p;
}
const Pairs kConservativeErf = ConservativeErf(false, false);

const Pairs kAggressiveErf = {{"gamma", "100.0"},          {"bg_erode", "0.0"},      {"fg_erode", "0.0"},
                              {"count_max_confidence", "90.0"}, {"skip_fg_weight", "0"}, {"skip_fg_weight_thres", "0"}};

Pairs MotionErf(const char* gamma) {
  return {{"gamma", gamma},
          {"extra_variance_a", "25.0"},
          {"count_max_confidence", "128.0"},
          {"update_rate", "0.99"},
          {"bg_motion_prob", "0.01"}};
}

// Both arguments are plain text, so a swap would compile. Mora passes an erosion of 0.0 and a rate
// of 0.95, Sk 5.0 and 0.05.
Pairs ConservativeHistory(const char* bgErode, const char* updateRate) {
  return {{"gamma", "400.0"}, {"beta_history", "30.0"}, {"bg_erode", bgErode}, {"update_rate", updateRate}};
}

// The gammas are given background first but the sigmas hair first. The default call with 1000,
// 400, 0.05, 0.01 therefore sets sigma_inv_hair to 0.05 and sigma_inv_bg to 0.01.
Pairs BgDisparity(const char* bgGamma, const char* hairGamma, const char* sigmaHair, const char* sigmaBg) {
  return {{"bg_gamma", bgGamma}, {"hair_gamma", hairGamma}, {"sigma_inv_hair", sigmaHair}, {"sigma_inv_bg", sigmaBg}};
}
const Pairs kBgDisparity = BgDisparity("1000", "400", "0.05", "0.01");

Pairs Disparity(const char* gamma) {
  return {{"gamma", gamma},       {"sigma_inv_fg", "0.05"}, {"hair_gamma", "400"}, {"sigma_inv_hair", "0.05"},
          {"offset_fg", "0"},     {"sigma_inv_bg", "0.07"}, {"offset_bg", "0"},    {"use_exp", "1"}};
}

const Pairs kCornerDetector = {{"gamma", "3000"},         {"fg_threshold", "50.0"},     {"min_roi_size", "30"},
                               {"min_line_length", "10"}, {"corner_angle_from", "80"}, {"corner_angle_to", "100"}};

// Ds415, PgRs and Synthetic share one table; PgMs differs only in its BgDisparity.
std::vector<ModuleRow> AggressiveTable(const Pairs& bgDisparity) {
  // Both colour modules here use the lists with update_interval 5, which no other family's table
  // does.
  return {{N, "ColorHistogram", kColorHistogramAggressive},
          {N, "AggressiveColorHistoryErf", kAggressiveErf},
          {N, "BgDisparity", bgDisparity},
          {N, "CornerDetector", kCornerDetector},
          {E, "Constant", kConstant},
          {E, "ColorHistory", kColorHistoryAggressive}};
}

// IVCam and IVCam15 share these rows; the flag changes only whether the history module gets
// finger_gamma.
std::vector<ModuleRow> IVCamTable(bool fingerGamma) {
  return {{E, "Constant", kConstant},
          {N, "ColorHistogram", kColorHistogram},
          {N, "HandColorHistogram", kHandColorHistogram},
          {N, "ConservativeColorHistoryErf", ConservativeErf(fingerGamma, false)},
          {N, "BgDisparity", kBgDisparity},
          {N, "CornerDetector", kCornerDetector},
          {E, "ColorHistory", kColorHistory}};
}

std::vector<ModuleRow> MakeTable(EngineFamily family) {
  switch (family) {
    case EngineFamily::Aquifi:
      return {{E, "Constant", kConstant},
              {N, "ColorHistogram", ColorHistogram("300", false, false)},
              {N, "MotionColorHistoryErf", MotionErf("5.0")},
              {N, "Disparity", Disparity("300")},
              {E, "ColorHistory", kColorHistory}};
    case EngineFamily::Ds:
      return {{N, "ColorHistogram", kColorHistogram},   {N, "ConservativeColorHistoryErf", kConservativeErf},
              {N, "BgDisparity", kBgDisparity},         {N, "CornerDetector", kCornerDetector},
              {N, "PantsDetector", {{"gamma", "150"}}}, {E, "Constant", kConstant},
              {E, "ColorHistory", kColorHistory}};
    case EngineFamily::Ds5:
      return {{N, "ColorHistogram", kColorHistogram}, {N, "ConservativeColorHistoryErf", kConservativeErf},
              {N, "BgDisparity", kBgDisparity},       {N, "CornerDetector", kCornerDetector},
              {E, "Constant", kConstant},             {E, "ColorHistory", kColorHistory}};
    case EngineFamily::Ds415:
    case EngineFamily::PgRs:
    case EngineFamily::Synthetic:
      return AggressiveTable(kBgDisparity);
    case EngineFamily::PgMs:
      // Against the shared default, hair_gamma rises from 400 to 1000 and sigma_inv_hair from 0.05
      // to 0.3; the two background values stay the same.
      return AggressiveTable(BgDisparity("1000", "1000", "0.3", "0.01"));
    case EngineFamily::IVCam:
      return IVCamTable(false);
    case EngineFamily::IVCam15:
      return IVCamTable(true);
    case EngineFamily::Mantis:
      return {{N, "ColorHistogram", kColorHistogram},
              {N, "ConservativeColorHistoryErf", ConservativeErf(false, true)},
              {N, "BgDisparity", kBgDisparity},
              {E, "Constant", kConstant},
              {E, "ColorHistory", kColorHistory}};
    case EngineFamily::Mora:
      return {{E, "Constant", kConstant},
              {N, "ColorHistogram", kColorHistogram},
              {N, "ConservativeColorHistory", ConservativeHistory("0.0", "0.95")},
              {N, "BgDisparity", kBgDisparity},
              {E, "ColorHistory", kColorHistory}};
    case EngineFamily::Primesense:
      return {{N, "ColorHistogram", ColorHistogram("150", true, false)},
              {N, "MotionColorHistoryErf", MotionErf("40.0")},
              {N, "BgDisparity", BgDisparity("400", "400", "0.07", "0.07")},
              {N, "LurkerDetector", {{"gamma", "800"}, {"bg_prob", "0.1"}}},
              {E, "Constant", kConstant},
              {E, "ColorHistory", kColorHistoryWide}};
    case EngineFamily::Sk:
      return {{N, "ConservativeColorHistogram", {{"gamma", "120"}, {"fg_erode", "0"}, {"bg_erode", "0"}}},
              {N, "ConservativeColorHistory", ConservativeHistory("5.0", "0.05")},
              {N, "Disparity", Disparity("400")},
              {E, "Constant", kConstant},
              {E, "ColorHistory", kColorHistoryWide}};
  }
  // Reached only for a value that has no case above. An empty table makes SetupModuleTable add no
  // modules and still return 0.
  return {};
}

}  // namespace

const char* EngineFamilyName(EngineFamily family) {
  // Indexed directly by the enumerator's numeric value with no range check, so the names must
  // stand in enum order and a new family needs its entry at the matching place.
  static const char* const kNames[] = {"Aquifi", "Ds", "Ds415", "Ds5",        "IVCam", "IVCam15",  "Mantis",
                                       "Mora",   "PgMs", "PgRs", "Primesense", "Sk",    "Synthetic"};
  return kNames[static_cast<int>(family)];
}

const std::vector<ModuleRow>& ModuleTable(EngineFamily family) {
  // Built on the first call, which the language makes thread-safe for a local static, and kept
  // until exit, so returned references stay valid. The tables are stored in the order of
  // kAllEngineFamilies but looked up by enum value, so that list must run through the values from
  // 0 without gaps.
  static const std::vector<std::vector<ModuleRow>> kTables = [] {
    std::vector<std::vector<ModuleRow>> tables;
    for (EngineFamily f : kAllEngineFamilies) tables.push_back(MakeTable(f));
    return tables;
  }();
  return kTables[static_cast<size_t>(family)];
}

int SetupModuleTable(UserExtraction& engine, EngineFamily family) {
  // The graph size is read now: some family constructors change it after the base's.
  const std::string width = std::to_string(engine.GraphSize().width);
  const std::string height = std::to_string(engine.GraphSize().height);
  // The returned pointers may refer to width or height above, which live until the function ends
  // and so outlast each row's conversion. For a graph 640 wide, the width placeholder becomes 640.
  auto text = [&](const char* value) {
    // Compares addresses, not characters: a row must hold the pointer to kGraphWidthValue itself,
    // and a separate string with the same text would pass through unchanged.
    if (value == kGraphWidthValue) return width.c_str();
    if (value == kGraphHeightValue) return height.c_str();
    return value;
  };
  for (const ModuleRow& row : ModuleTable(family)) {
    const std::string name = row.name;
    // The list is started from the first pair and the loop adds the rest from index 1, so each row
    // needs at least one parameter; front() on an empty list is undefined.
    auto list = MakeParamPairList(row.params.front().first, text(row.params.front().second));
    for (size_t i = 1; i < row.params.size(); ++i) list->emplace_back(row.params[i].first, text(row.params[i].second));
    const ParamMap params = ToParamMap(*list);
    // Modules are added in row order within each kind, and a kind other than Node is treated as an
    // edge module.
    if (row.kind == ModuleKind::Node) {
      engine.addNodeModule(CreateNodeModule(name, params));
    } else {
      engine.addEdgeModule(CreateEdgeModule(name, params));
    }
  }
  return 0;
}
