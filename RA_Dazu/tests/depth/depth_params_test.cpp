// The common depth and region defaults, the camera-family tables and the layering of overrides.
#include <gtest/gtest.h>

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "DepthParamTypes.h"
#include "depth/DepthFamilyParams.h"
#include "depth/DepthProcess.h"
#include "ue/ParamReaders.h"
#include "ue/ParamTable.h"

namespace {

using depth_test::ParamType;

TEST(DepthParams, DefaultTables) {
  const ParamMap depth = DepthProcess::CreateDepthParams();
  const ParamMap region = RegionProcess::CreateRegionParams();
  EXPECT_EQ(depth.size(), 390u);
  // The count is asserted because the loop below only proves something when the region map is
  // filled. Inside it, the assertion on count() stops the test with the key's name before at()
  // could throw on a missing one.
  ASSERT_EQ(region.size(), 58u);
  for (const auto& [key, value] : region) {
    ASSERT_TRUE(depth.count(key)) << key;
    EXPECT_EQ(depth.at(key), value) << key;
  }
  EXPECT_EQ(depth.at("user_warped_from_other_cam"), "0");
  EXPECT_EQ(depth.at("warped_user_min_overlap"), "1000");
  EXPECT_EQ(depth.at("features_enable_checkhnt"), "1");

  // The stored key ends in a space and lookup compares the whole string, so the name without the
  // space is a different, absent key. Trimming it in the tables alone would make every reader that
  // asks for the spaced name throw.
  for (const ParamMap* m : {&depth, &region}) {
    EXPECT_EQ(m->at("histogram_startup_time "), "30");
    EXPECT_FALSE(m->count("histogram_startup_time"));
    EXPECT_EQ(RequireIntParam(*m, "histogram_startup_time "), 30);
    EXPECT_THROW(RequireIntParam(*m, "histogram_startup_time"), std::out_of_range);
  }
  // Values stay as the text they were written in and are converted only when read, so ".2" has no
  // leading zero here and still reads as 0.2f.
  EXPECT_EQ(depth.at("skin_thresh_for_finger"), ".2");
  EXPECT_FLOAT_EQ(RequireFloatParam(depth, "skin_thresh_for_finger"), 0.2f);
  EXPECT_EQ(depth.at("invalid_depth"), "-2500");
  EXPECT_EQ(RequireShortParam(depth, "invalid_depth"), int16_t{-2500});
  EXPECT_EQ(depth.at("max_shadow_length_in_mm"), "-1");
  EXPECT_EQ(depth.at("base_thres"), "100.0");
  EXPECT_EQ(depth.at("stereo_algo"), "stereo_sgbm");
  // Hair-detector keys kept out of the region defaults.
  for (const char* key : {"skip_hair_detection", "enable_flt_non_hair_fg", "flt_non_hair_fg_edge_threshold"}) {
    EXPECT_TRUE(depth.count(key)) << key;
    EXPECT_FALSE(region.count(key)) << key;
  }
}

TEST(DepthParams, FamilyTables) {
  struct Size {
    DepthFamily family;
    size_t keys;
  };
  // These are the numbers of entries in each family's own table, not the sizes of the merged maps.
  // Adding or removing a table entry means changing the number here.
  const Size sizes[] = {{DepthFamily::Aquifi, 51}, {DepthFamily::Ds, 74},         {DepthFamily::Ds415, 63},
                        {DepthFamily::Ds5, 75},    {DepthFamily::IVCam15, 59},    {DepthFamily::Mantis, 69},
                        {DepthFamily::Mora, 40},   {DepthFamily::PgMs, 69},       {DepthFamily::PgRs, 69},
                        {DepthFamily::Primesense, 71}, {DepthFamily::Sk, 33},     {DepthFamily::Synthetic, 63},
                        {DepthFamily::Typical, 0}};
  const ParamMap common = DepthProcess::CreateDepthParams();
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::string(DepthFamilyName(s.family)));
    const ParamTable table = DepthFamilyTable(s.family);
    EXPECT_EQ(table.size(), s.keys);
    EXPECT_EQ(ParamMapFromTable(table).size(), s.keys);  // no key listed twice
    // The family map is the common defaults with the table laid over them.
    const ParamMap family = CreateFamilyParams(s.family);
    for (const ParamPair& p : table) EXPECT_EQ(family.at(std::string(p.key)), p.value) << p.key;
    // Keys the table does not mention must keep their common default. Together with the loop
    // above, this covers both halves of the layering.
    const ParamMap own = ParamMapFromTable(table);
    for (const auto& [key, value] : common) {
      if (!own.count(key)) {
        EXPECT_EQ(family.at(key), value) << key;
      }
    }
  }
  // The Typical table has no entries, so laying it over the defaults has to give back exactly the
  // common map.
  EXPECT_EQ(CreateFamilyParams(DepthFamily::Typical), common);

  const ParamMap sk = CreateFamilyParams(DepthFamily::Sk);
  EXPECT_EQ(RequireIntParam(sk, "max_shadow_length"), 25);
  EXPECT_EQ(RequireIntParam(sk, "min_shadow_depth_distance"), 200);
  EXPECT_EQ(RequireIntParam(sk, "left_shadow_scale"), 0);
  EXPECT_EQ(RequireIntParam(sk, "left_shadow_offset"), -7);
  EXPECT_EQ(RequireShortParam(sk, "min_depth"), 0);
  EXPECT_EQ(RequireShortParam(sk, "far_depth"), 1100);
  EXPECT_EQ(RequireShortParam(sk, "max_depth"), 2500);
  EXPECT_EQ(RequireShortParam(sk, "ir_high_thres"), 90);
  EXPECT_EQ(RequireIntParam(sk, "variance_high_thres"), 250000);
  // A family map also holds the common defaults, so the missing key shows that neither those nor
  // the Ds table define it.
  EXPECT_FALSE(CreateFamilyParams(DepthFamily::Ds).count("ir_high_thres"));

  // Ds415 and Synthetic differ in two keys only.
  const ParamMap ds415 = CreateFamilyParams(DepthFamily::Ds415);
  const ParamMap synthetic = CreateFamilyParams(DepthFamily::Synthetic);
  // Equal sizes, plus an at() in the loop that throws on an unknown key, mean both maps hold the
  // same key set. Without the size check, extra Synthetic keys would go unnoticed.
  ASSERT_EQ(ds415.size(), synthetic.size());
  std::set<std::string> differing;
  for (const auto& [key, value] : ds415) {
    if (synthetic.at(key) != value) differing.insert(key);
  }
  EXPECT_EQ(differing, (std::set<std::string>{"check_user_thres", "user_thres"}));
  EXPECT_EQ(RequireShortParam(ds415, "user_thres"), 2000);
  EXPECT_EQ(RequireShortParam(synthetic, "user_thres"), 2500);
  EXPECT_EQ(RequireIntParam(ds415, "check_user_thres"), 1800);
  EXPECT_EQ(RequireIntParam(synthetic, "check_user_thres"), 2500);

  EXPECT_EQ(RequireIntParam(CreateFamilyParams(DepthFamily::Mantis), "cc_min_size"), 25);
  EXPECT_EQ(RequireIntParam(CreateFamilyParams(DepthFamily::Primesense), "cc_min_size"), 0);
}

TEST(DepthParams, Layering) {
  // Within one table the first entry for a key wins, so "a" stays "first". This is the opposite of
  // PatchParams, where the later value replaces the earlier one.
  const ParamPair twice[] = {{"a", "first"}, {"b", "x"}, {"a", "second"}};
  EXPECT_EQ(ParamMapFromTable(twice).at("a"), "first");

  // Defaults < family table < overrides, as a family process configures itself.
  ParamMap params = CreateFamilyParams(DepthFamily::Ds);
  EXPECT_EQ(RequireShortParam(params, "max_depth"), 15000);
  const ParamMap before = params;
  RegionProcess::PatchParams({}, params);
  EXPECT_EQ(params, before);

  // One patch replaces an existing key and the other adds a new one, so the map grows by exactly
  // one.
  RegionProcess::PatchParams({{"max_depth", "3000"}, {"ir_high_thres", "77"}}, params);
  EXPECT_EQ(RequireShortParam(params, "max_depth"), 3000);
  EXPECT_EQ(params.at("ir_high_thres"), "77");  // carried although no Ds stage reads it
  EXPECT_EQ(params.size(), before.size() + 1);

  // PatchParams stores text without checking it, so a bad value only shows when it is read.
  // "4000.0" fails because the cast to a short must consume the whole string and stops at the
  // decimal point.
  RegionProcess::PatchParams({{"max_depth", "4000.0"}}, params);
  EXPECT_THROW(RequireShortParam(params, "max_depth"), boost::bad_lexical_cast);
  // 40000 is a well-formed integer but exceeds 32767, the largest int16_t, so the cast throws
  // instead of wrapping to a negative depth.
  RegionProcess::PatchParams({{"max_depth", "40000"}}, params);
  EXPECT_THROW(RequireShortParam(params, "max_depth"), boost::bad_lexical_cast);
}

// The key must already be in the map, since both the reader and the failure message look it up.
// Callers check count() first.
template <typename Fn>
void ExpectConverts(const ParamMap& m, const std::string& key, Fn read) {
  EXPECT_NO_THROW(read(m, key)) << key << " = \"" << m.at(key) << "\"";
}

// Every value of every family converts under the type its reader uses.
TEST(DepthParams, EveryValueConvertsUnderItsType) {
  const ParamMap common = DepthProcess::CreateDepthParams();
  std::set<std::string> typed;
  for (const auto& kt : depth_test::DepthParamKeyTypes()) typed.insert(std::string(kt.key));
  // This is the reverse check: a new common default without an entry in the type list fails here,
  // apart from the three named keys, instead of being skipped silently by the loop below.
  for (const auto& [key, value] : common) {
    if (!typed.count(key)) {
      EXPECT_TRUE(key == "user_warped_from_other_cam" || key == "warped_user_min_overlap" ||
                  key == "features_enable_checkhnt")
          << key << " has no type";
    }
  }
  int checked = 0;
  for (DepthFamily family : kDepthFamilies) {
    SCOPED_TRACE(std::string(DepthFamilyName(family)));
    const ParamMap m = CreateFamilyParams(family);
    for (const auto& kt : depth_test::DepthParamKeyTypes()) {
      const std::string key(kt.key);
      if (!m.count(key)) {
        EXPECT_FALSE(common.count(key)) << key;  // only a family's own keys may be absent
        continue;
      }
      ++checked;
      switch (kt.type) {
        case ParamType::Float:
          ExpectConverts(m, key, RequireFloatParam);
          break;
        case ParamType::Double:
          ExpectConverts(m, key, RequireDoubleParam);
          break;
        case ParamType::Int:
          ExpectConverts(m, key, RequireIntParam);
          break;
        case ParamType::Int16:
          ExpectConverts(m, key, RequireShortParam);
          break;
        case ParamType::UInt:
          ExpectConverts(m, key, RequireUIntParam);
          break;
        case ParamType::Flag:
          ExpectConverts(m, key, RequireBoolParam);
          break;
        // Text values are used as they are, so there is no conversion that could fail. They still
        // add to the count.
        case ParamType::Text:
          break;
      }
    }
  }
  // This guards against a loop that passes because it checked almost nothing. The 390 common keys
  // less the three that may lack a type leave 387 per family, or 5031 over 13 families, above the
  // bound of 4940.
  EXPECT_GT(checked, 13 * 380);
  EXPECT_EQ(RequireIntParam(common, "cc_max_z_difference"), 100);
  // The same text can be read as an int or a float because it has no decimal point. Writing it as
  // "100.0" would break the integer read.
  EXPECT_EQ(RequireFloatParam(common, "cc_max_z_difference"), 100.0f);
}

}  // namespace
