// The depth-engine families: module tables, sizes, frames, region stages, post-processing choices.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <boost/lexical_cast.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "EngineCamera.h"
#include "FamilyEngine.h"
#include "FamilyScene.h"
#include "SceneEngine.h"
#include "SyntheticScene.h"
#include "depth/RegionProcess.h"
#include "depth/DepthProcess.h"
#include "engines/EngineRegistry.h"
#include "engines/ModuleTables.h"
#include "engines/UserExtractionAquifi.h"
#include "engines/UserExtractionDs.h"
#include "engines/UserExtractionDs415.h"
#include "engines/UserExtractionDs5.h"
#include "engines/UserExtractionIVCam.h"
#include "engines/UserExtractionIVCam15.h"
#include "engines/UserExtractionMantis.h"
#include "engines/UserExtractionMora.h"
#include "engines/UserExtractionPgMs.h"
#include "engines/UserExtractionPgRs.h"
#include "engines/UserExtractionPrimesense.h"
#include "engines/UserExtractionSk.h"
#include "engines/UserExtractionSynthetic.h"
#include "frames/FrameDs.h"
#include "frames/LegacyFrame.h"
#include "modules/Module.h"
#include "ue/MakeParamPairList.h"
#include "utils/het_mem.h"

namespace {

using engine_test::ChannelLines;
using engine_test::FamilyEngine;

// Calls fn with a FamilyEngine of the family.
template <class Fn>
void WithFamily(EngineFamily family, AspectRatioType type, const ParamMap* params, Fn fn) {
  // Each case builds its engine as a local, so a reference taken inside fn is dead once fn
  // returns. fn is compiled once per engine type and may only use what all of them offer. A new
  // family needs its own case here: without one fn isn't called and the tests looping over
  // families check nothing for it.
  switch (family) {
    case EngineFamily::Aquifi: { FamilyEngine<UserExtractionAquifi> e(type, params); fn(e); return; }
    case EngineFamily::Ds: { FamilyEngine<UserExtractionDs> e(type, params); fn(e); return; }
    case EngineFamily::Ds415: { FamilyEngine<UserExtractionDs415> e(type, params); fn(e); return; }
    case EngineFamily::Ds5: { FamilyEngine<UserExtractionDs5> e(type, params); fn(e); return; }
    case EngineFamily::IVCam: { FamilyEngine<UserExtractionIVCam> e(type, params); fn(e); return; }
    case EngineFamily::IVCam15: { FamilyEngine<UserExtractionIVCam15> e(type, params); fn(e); return; }
    case EngineFamily::Mantis: { FamilyEngine<UserExtractionMantis> e(type, params); fn(e); return; }
    case EngineFamily::Mora: { FamilyEngine<UserExtractionMora> e(type, params); fn(e); return; }
    case EngineFamily::PgMs: { FamilyEngine<UserExtractionPgMs> e(type, params); fn(e); return; }
    case EngineFamily::PgRs: { FamilyEngine<UserExtractionPgRs> e(type, params); fn(e); return; }
    case EngineFamily::Primesense: { FamilyEngine<UserExtractionPrimesense> e(type, params); fn(e); return; }
    case EngineFamily::Sk: { FamilyEngine<UserExtractionSk> e(type, params); fn(e); return; }
    case EngineFamily::Synthetic: { FamilyEngine<UserExtractionSynthetic> e(type, params); fn(e); return; }
  }
}

// The modules the engine holds against the family's rows, values resolved with the graph size.
void ExpectTableModules(const UserExtraction& engine, EngineFamily family) {
  const auto& rows = ModuleTable(family);
  const auto& modules = engine.Modules();
  // Stops the helper before the loop indexes both lists side by side. It returns only from this
  // helper; the calling test goes on.
  ASSERT_EQ(modules.size(), rows.size());
  const std::string width = std::to_string(engine.GraphSize().width);
  const std::string height = std::to_string(engine.GraphSize().height);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::string(EngineFamilyName(family)) + " row " + std::to_string(i) + " " + rows[i].name);
    // A row holds the bare name and its kind, while the module adds the kind to its name:
    // ColorHistory becomes ColorHistoryEdge.
    const std::string suffix = rows[i].kind == ModuleKind::Node ? "Node" : "Edge";
    EXPECT_EQ(modules[i]->name, std::string(rows[i].name) + suffix);
    ParamMap expected;
    for (const auto& [key, value] : rows[i].params) {
      // Two placeholder values in the rows stand for the graph's width and height, known only once
      // the engine has its size. Everything else must arrive as the same text.
      expected[key] = value == kGraphWidthValue ? width : value == kGraphHeightValue ? height : value;
    }
    // Compares whole maps, so a parameter too many fails just like a missing or altered one.
    EXPECT_EQ(modules[i]->params, expected);
  }
}

// Finds the module by name, so it works whatever its position in the family's table. A missing
// module gives a readable mismatch instead of a crash, while a missing key throws
// std::out_of_range from at().
std::string ColorHistoryParam(const UserExtraction& engine, const std::string& key) {
  for (const auto& module : engine.Modules()) {
    if (module->name == "ColorHistoryEdge") return module->params.at(key);
  }
  return "<none>";
}

}  // namespace

// The list keeps pointers to the caller's strings, so these must outlive it; literals do.
// Duplicates stay in the list and are settled only by ToParamMap, where the earlier "1.0" beats
// the later "2.0".
TEST(MakeParamPairList, FirstPairOfAKeyWinsAndStringsAreReferenced) {
  const char* key = "gamma";
  const char* first = "1.0";
  auto list = MakeParamPairList(key, first);
  list->emplace_back("fg_erode", "0");
  list->emplace_back("gamma", "2.0");
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(list->front().first, key);  // the same storage, not a copy
  EXPECT_EQ(list->front().second, first);
  const ParamMap map = ToParamMap(*list);
  EXPECT_EQ(map, (ParamMap{{"gamma", "1.0"}, {"fg_erode", "0"}}));
}

TEST(ModuleTables, EveryFamilyCreatesItsTableInOrder) {
  for (EngineFamily family : kAllEngineFamilies) {
    WithFamily(family, Landscape16x9, nullptr, [&](auto& engine) {
      engine.InitUE(engine_test::Camera());
      ExpectTableModules(engine, family);
      // A second initialisation builds the same list afresh, not a doubled one.
      const auto first = engine.Modules().front();
      engine.InitUE(engine_test::Camera());
      ExpectTableModules(engine, family);
      EXPECT_NE(engine.Modules().front(), first);
    });
  }
}

TEST(ModuleTables, SpotChecksOfTheRows) {
  // A few entries written out independently of the data rows.
  auto names = [](EngineFamily f) {
    std::vector<std::string> out;
    for (const auto& row : ModuleTable(f)) out.emplace_back(row.name);
    return out;
  };
  EXPECT_EQ(names(EngineFamily::Ds),
            (std::vector<std::string>{"ColorHistogram", "ConservativeColorHistoryErf", "BgDisparity", "CornerDetector",
                                      "PantsDetector", "Constant", "ColorHistory"}));
  EXPECT_EQ(names(EngineFamily::Sk), (std::vector<std::string>{"ConservativeColorHistogram", "ConservativeColorHistory",
                                                               "Disparity", "Constant", "ColorHistory"}));
  FamilyEngine<UserExtractionPgMs> pgms;
  pgms.Setup();
  // These checks address modules by position, so inserting a row in a family's table shifts them.
  // Values are compared as text: "600.0" and "600" would differ.
  EXPECT_EQ(pgms.Modules()[2]->params.at("hair_gamma"), "1000");
  EXPECT_EQ(pgms.Modules()[2]->params.at("sigma_inv_hair"), "0.3");
  EXPECT_EQ(pgms.Modules()[0]->params.at("update_interval"), "5");
  FamilyEngine<UserExtractionPrimesense> primesense;
  primesense.Setup();
  EXPECT_EQ(primesense.Modules()[0]->params.at("use_gauss_color"), "0");
  EXPECT_EQ(ColorHistoryParam(primesense, "gamma"), "600.0");
  EXPECT_EQ(ColorHistoryParam(primesense, "bg_erode"), "1");
  FamilyEngine<UserExtractionIVCam15> ivcam15;
  ivcam15.Setup();
  EXPECT_EQ(ivcam15.Modules()[3]->params.at("finger_gamma"), "80.0");
}

TEST(ModuleTables, ColorHistoryGetsTheGraphSize) {
  for (EngineFamily family : kAllEngineFamilies) {
    SCOPED_TRACE(EngineFamilyName(family));
    // These two families keep a 256 x 192 graph in any aspect; the others follow the aspect type.
    const bool fixed = family == EngineFamily::PgMs || family == EngineFamily::PgRs;
    WithFamily(family, Portrait9x16, nullptr, [&](auto& engine) {
      engine.Setup();
      // For the other families, portrait 9:16 gives a graph of 180 x 320, the 16:9 size of 320 x
      // 180 with its sides swapped.
      EXPECT_EQ(ColorHistoryParam(engine, "width"), fixed ? "256" : "180");
      EXPECT_EQ(ColorHistoryParam(engine, "height"), fixed ? "192" : "320");
    });
    WithFamily(family, Landscape4x3, nullptr, [&](auto& engine) {
      engine.Setup();
      EXPECT_EQ(ColorHistoryParam(engine, "width"), fixed ? "256" : "320");
      EXPECT_EQ(ColorHistoryParam(engine, "height"), fixed ? "192" : "240");
    });
  }
}

TEST(ModuleTables, ARecordWithANodeListSkipsTheTable) {
  vmo::SetupInfo setup = engine_test::Camera();
  // A node list in the record replaces the family's table as a whole and isn't added to it, so one
  // entry leaves exactly one module.
  setup.nodeModules = {{"ColorHistogram", {}}};
  FamilyEngine<UserExtractionDs5> engine;
  engine.InitUE(setup);
  ASSERT_EQ(engine.Modules().size(), 1u);
  EXPECT_EQ(engine.Modules()[0]->name, "ColorHistogramNode");
}

TEST(EngineFamilies, DsFullHdSeesTheCentralWindowWithUnalignedDepth) {
  FamilyEngine<UserExtractionDs> engine;
  engine.InitUE(engine_test::Camera(1920, 1080));
  // At 1920 x 1080 this family works on a window of 1280 x 720 in the middle, which begins at
  // column (1920 - 1280) / 2 = 320 and row (1080 - 720) / 2 = 180.
  EXPECT_EQ(engine.getOutSize(), cv::Size(1280, 720));
  auto* region = dynamic_cast<DepthProcess*>(engine.getRegionProcess());
  ASSERT_NE(region, nullptr);
  // The engine turns alignment off by itself for this size; no parameter was given.
  EXPECT_FALSE(region->AlignDepth());

  auto frame = engine.createFrame();
  ASSERT_NE(dynamic_cast<vmo::FrameDs*>(frame.get()), nullptr);
  cv::Mat& raw = frame->color.Mat();
  // The border is black and the window has no zero in any channel. A single zero byte in the
  // working plane would therefore mean that border pixels got in.
  raw.setTo(cv::Scalar(0, 0, 0));
  raw(cv::Rect(320, 180, 1280, 720)).setTo(cv::Scalar(10, 20, 30));
  const cv::Mat roi = frame->CalcRawRoi();
  EXPECT_EQ(roi.size(), cv::Size(1280, 720));
  // Equal addresses prove that no pixels are copied: writing to the raw plane also changes what
  // the window shows.
  EXPECT_EQ(roi.data, raw.ptr(180, 320));  // a header over the raw plane
  EXPECT_EQ(frame->alphaOut.Mat().size(), cv::Size(1280, 720));
  engine.ResizeBuffers(frame);
  // Only the window reaches the working planes.
  EXPECT_EQ(cv::countNonZero(frame->colorWork.Mat().reshape(1) == 0), 0);

  // A caller's value stays.
  const ParamMap aligned{{"align_depth", "1"}};
  // An explicit align_depth from the caller wins over the engine's own choice for full HD, even
  // though the window is still cut.
  FamilyEngine<UserExtractionDs> keeps(Landscape16x9, &aligned);
  keeps.InitUE(engine_test::Camera(1920, 1080));
  EXPECT_TRUE(dynamic_cast<DepthProcess*>(keeps.getRegionProcess())->AlignDepth());
}

TEST(EngineFamilies, DsPortraitFullHdAndOtherSizes) {
  FamilyEngine<UserExtractionDs> portrait(Portrait9x16);
  portrait.InitUE(engine_test::Camera(1080, 1920));
  EXPECT_EQ(portrait.getOutSize(), cv::Size(720, 1280));
  auto frame = portrait.createFrame();
  const cv::Mat roi = frame->CalcRawRoi();
  EXPECT_EQ(roi.size(), cv::Size(720, 1280));
  // The offsets swap with the sides: (1080 - 720) / 2 = 180 columns and (1920 - 1280) / 2 = 320
  // rows. ptr() takes the row first, hence (320, 180) here and (180, 320) in landscape.
  EXPECT_EQ(roi.data, frame->color.Mat().ptr(320, 180));

  FamilyEngine<UserExtractionDs> hd;
  // This input already has the window's size, so nothing is cut and depth stays aligned, unlike at
  // full HD.
  hd.InitUE(engine_test::Camera(1280, 720));
  EXPECT_EQ(hd.getOutSize(), cv::Size(1280, 720));
  EXPECT_TRUE(dynamic_cast<DepthProcess*>(hd.getRegionProcess())->AlignDepth());
  auto whole = hd.createFrame();
  EXPECT_EQ(whole->CalcRawRoi().size(), cv::Size(1280, 720));
}

TEST(EngineFamilies, SizeAssignmentsFollowTheBase) {
  FamilyEngine<UserExtractionMantis> mantis4x3(Landscape4x3), mantis16x9(Landscape16x9), mantisPortrait(Portrait9x16);
  EXPECT_EQ(mantis4x3.ProcessingSize(), cv::Size(160, 120));
  EXPECT_EQ(mantis16x9.ProcessingSize(), cv::Size(160, 90));
  // Portrait swaps the graph size but not the processing size, which stays 160 x 90. Code that
  // handles both can't assume that they have the same orientation.
  EXPECT_EQ(mantisPortrait.ProcessingSize(), cv::Size(160, 90));
  EXPECT_EQ(mantisPortrait.GraphSize(), cv::Size(180, 320));  // the base's, swapped
  // The depth size stays 160 x 120 in each of the three aspects, also where processing runs at 160
  // x 90.
  for (auto* e : {&mantis4x3, &mantis16x9, &mantisPortrait}) EXPECT_EQ(e->DepthWorkingSize(), cv::Size(160, 120));

  FamilyEngine<UserExtractionPgRs> pgrs(Portrait9x16);
  EXPECT_EQ(pgrs.ProcessingSize(), cv::Size(256, 192));
  EXPECT_EQ(pgrs.GraphSize(), cv::Size(256, 192));
  EXPECT_EQ(pgrs.DepthWorkingSize(), cv::Size(256, 192));
  // The engine still knows that it is in portrait although all its sizes are landscape.
  EXPECT_TRUE(pgrs.Portrait());
}

// Ds415, Ds5, Synthetic and Aquifi work on depth of the processing size in every colour aspect,
// so each of the camera's colour modes sets up; 16:9 keeps 320x180.
TEST(EngineFamilies, FixedDepthFamiliesSetUpInEveryColourAspect) {
  struct Case {
    AspectRatioType type;
    cv::Size colour;
    cv::Size depth;
  };
  // In each row the colour size is exactly twice the depth size in both directions, so the two
  // always share one aspect.
  const Case cases[] = {{Landscape16x9, {640, 360}, {320, 180}},
                        {Landscape4x3, {640, 480}, {320, 240}},
                        {Portrait3x4, {480, 640}, {240, 320}},
                        {Portrait9x16, {360, 640}, {180, 320}}};
  for (EngineFamily family : {EngineFamily::Ds415, EngineFamily::Ds5, EngineFamily::Synthetic, EngineFamily::Aquifi}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(EngineFamilyName(family)) + " aspect type " + std::to_string(c.type));
      WithFamily(family, c.type, nullptr, [&](auto& engine) {
        // Checked before InitUE: the sizes follow from the aspect type given at construction, not
        // from the camera record.
        EXPECT_EQ(engine.DepthWorkingSize(), c.depth);
        EXPECT_EQ(engine.ProcessingSize(), c.depth);
        // A failing ASSERT leaves only this lambda, so the remaining aspects and families still
        // run.
        ASSERT_NO_THROW(engine.InitUE(engine_test::Camera(c.colour.width, c.colour.height)));
        ASSERT_NE(engine.getRegionProcess(), nullptr);
        EXPECT_TRUE(engine.getRegionProcess()->IsValid());
        // Keeps the frame alive while the raw pointer from the cast below is in use.
        const std::shared_ptr<vmo::Frame> made = engine.createFrame();
        auto* frame = dynamic_cast<vmo::Frame3D*>(made.get());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->depthProcSize, c.depth);
      });
    }
  }
}

TEST(EngineFamilies, AquifiTakesTheColourGeometryAndStaysSingleUser) {
  FamilyEngine<UserExtractionAquifi> engine;
  vmo::SetupInfo setup = engine_test::Camera(640, 360);
  // An unusual value, so that finding it again in the processing setup shows that it was carried
  // over.
  setup.baseline = 55.5f;
  engine.InitUE(setup);
  EXPECT_EQ(engine.ColorCaptureSize(), cv::Size(640, 360));
  // Depth takes over the colour geometry, so its focal lengths scale down by the same factor of 2
  // and end up equal to the colour's.
  EXPECT_EQ(engine.DepthCaptureSize(), cv::Size(640, 360));
  EXPECT_EQ(engine.getOutSize(), cv::Size(640, 360));
  EXPECT_FLOAT_EQ(engine.getFocalLengthX(), 500.0f);  // 1000 / (640 / 320)
  EXPECT_FLOAT_EQ(engine.DepthFx(), 500.0f);          // the colour fx, scaled to 320 wide
  EXPECT_FLOAT_EQ(engine.DepthFy(), 500.0f);          // 1000 / (360 / 180)
  const vmo::SetupInfo* proc = engine.ProcessingSetup();
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->baseline, 55.5f);
  EXPECT_EQ(proc->depthWidth, 320);
  EXPECT_EQ(proc->depthHeight, 180);

  // The request to leave single-user mode has no effect for this family and raises no error.
  engine.setSingleUserMode(false);
  EXPECT_TRUE(engine.isSingleUserMode());
}

TEST(EngineFamilies, AquifiResizesTheSlaveAndRefusesOtherFrames) {
  FamilyEngine<UserExtractionAquifi> engine;
  engine.InitUE(engine_test::Camera(640, 360));
  auto frame = engine.createFrame();
  auto* frame3d = dynamic_cast<vmo::Frame3D*>(frame.get());
  ASSERT_NE(frame3d, nullptr);
  // Announces a second colour plane; the engine is then expected to resize it along with the main
  // one.
  frame3d->hasColorSlave = true;
  if (frame3d->colorSlave.empty()) GTEST_SKIP() << "frame has no slave plane";
  // Two different colours, so that mixing up the planes or filling both from one source would
  // show.
  frame->color.Mat().setTo(cv::Scalar(1, 2, 3));
  frame3d->colorSlave.Mat().setTo(cv::Scalar(7, 8, 9));
  engine.ResizeBuffers(frame);
  EXPECT_EQ(frame->colorWork.Mat().at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(frame3d->colorSlaveWork.Mat().at<cv::Vec3b>(5, 5), cv::Vec3b(7, 8, 9));

  // A colour-only frame is not the engine's: left untouched with one line.
  vmo::frame_sizes_t sizes{{64, 36}, {}, {32, 18}, {32, 18}, {}, {64, 36}};
  // A plain vmo::Frame fails the cast to Frame3D, which is what makes it foreign to this engine.
  auto flat = std::make_shared<vmo::Frame>(sizes);
  if (!flat->colorWork.empty()) flat->colorWork.Mat().setTo(cv::Scalar(99, 99, 99));
  // Created right before the call so that only this call's log lines are counted.
  ChannelLines lines;
  engine.ResizeBuffers(flat);
  EXPECT_EQ(lines.lines.size(), 1u);
  if (!flat->colorWork.empty()) {
    EXPECT_EQ(flat->colorWork.Mat().at<cv::Vec3b>(0, 0), cv::Vec3b(99, 99, 99));
  }
}

TEST(EngineFamilies, EmptyPlanesAreLeftUntouchedWithOneLine) {
  FamilyEngine<UserExtractionDs5> engine;
  engine.InitUE(engine_test::Camera());
  auto frame = engine.createFrame();
  // A marker colour: if the engine wrote to the working plane in spite of the empty input, it
  // would be gone.
  frame->colorWork.Mat().setTo(cv::Scalar(5, 5, 5));
  // createFrame hands out allocated planes, so the empty one has to be put in afterwards.
  frame->color = vmo::HetMem();
  ChannelLines lines;
  engine.ResizeBuffers(frame);
  EXPECT_EQ(lines.lines.size(), 1u);
  EXPECT_EQ(frame->colorWork.Mat().at<cv::Vec3b>(0, 0), cv::Vec3b(5, 5, 5));
}

TEST(EngineFamilies, PrimesenseFramesAreLegacyAndResizedByArea) {
  FamilyEngine<UserExtractionPrimesense> engine;
  engine.InitUE(engine_test::Camera(640, 360));
  auto frame = engine.createFrame();
  ASSERT_NE(dynamic_cast<vmo::LegacyFrame*>(frame.get()), nullptr);
  cv::Mat& raw = frame->color.Mat();
  // Random pixels are needed here, since on a flat picture averaging and picking the nearest pixel
  // give the same result.
  cv::randu(raw, 0, 256);
  engine.ResizeBuffers(frame);
  cv::Mat expected;
  // The reference is made by OpenCV from the same input and target size. The largest difference
  // must be 0, so even rounding has to agree.
  cv::resize(raw, expected, engine.GraphSize(), 0, 0, cv::INTER_AREA);
  EXPECT_EQ(cv::norm(frame->colorWork.Mat(), expected, cv::NORM_INF), 0.0);

  // The other families pick nearest pixels.
  FamilyEngine<UserExtractionSk> sk;
  sk.InitUE(engine_test::Camera(640, 360));
  auto skFrame = sk.createFrame();
  // Copies the pixels into the plane the frame already owns; a plain assignment would make both
  // frames share one.
  raw.copyTo(skFrame->color.Mat());
  sk.ResizeBuffers(skFrame);
  cv::resize(raw, expected, sk.GraphSize(), 0, 0, cv::INTER_NEAREST);
  EXPECT_EQ(cv::norm(skFrame->colorWork.Mat(), expected, cv::NORM_INF), 0.0);
}

TEST(EngineFamilies, PgMsBlurWindow) {
  struct Case {
    const char* window;  // nullptr: absent
    int side;
  };
  // Even windows grow to the next odd number, as a filter window needs a centre pixel: 8 becomes 9
  // and 2 becomes 3. An absent value, 1 and -3 fall back to 5.
  for (const Case& c : {Case{"8", 9}, Case{"2", 3}, Case{nullptr, 5}, Case{"1", 5}, Case{"-3", 5}}) {
    SCOPED_TRACE(c.window ? c.window : "absent");
    ParamMap params{{"enable_upscale_with_blur", "1"}};
    // The key is left out altogether for the absent case; an empty text would be malformed, not
    // absent.
    if (c.window) params["upscale_gaussian_blur_winsize"] = c.window;
    FamilyEngine<UserExtractionPgMs> engine(Landscape16x9, &params);
    engine.InitUE(engine_test::Camera());
    EXPECT_TRUE(engine.GaussianUpscale());
    EXPECT_EQ(engine.PostProcessElement().size(), cv::Size(c.side, c.side));
    ASSERT_NE(engine.Upscaler(), nullptr);
    // With the blur on, the alpha keeps its intermediate values: the upscaler neither cuts them to
    // two levels nor stretches their range.
    EXPECT_FALSE(engine.Upscaler()->Binarize());
    EXPECT_FALSE(engine.Upscaler()->AdaptiveRange());
    EXPECT_FALSE(engine.IsRunningGPU());
  }
}

TEST(EngineFamilies, Ds415BinaryThresholdAndSyntheticIgnoresIt) {
  const ParamMap off{{"binary_alpha_threshold", "0"}};
  FamilyEngine<UserExtractionDs415> ds415(Landscape16x9, &off);
  ds415.InitUE(engine_test::Camera());
  // A threshold of 0 switches off both binarising and the GPU path. Leaving the key out gives the
  // opposite for both.
  EXPECT_FALSE(ds415.Upscaler()->Binarize());
  EXPECT_FALSE(ds415.IsRunningGPU());

  FamilyEngine<UserExtractionDs415> absent;
  absent.InitUE(engine_test::Camera());
  EXPECT_TRUE(absent.Upscaler()->Binarize());
  EXPECT_TRUE(absent.IsRunningGPU());

  const ParamMap malformed{{"binary_alpha_threshold", "x"}};
  FamilyEngine<UserExtractionSynthetic> synthetic(Landscape16x9, &malformed);
  // This family doesn't parse the key, so text that would make Ds415 fail goes unnoticed and
  // binarising stays on.
  EXPECT_NO_THROW(synthetic.InitUE(engine_test::Camera()));
  EXPECT_TRUE(synthetic.Upscaler()->Binarize());
  EXPECT_FALSE(synthetic.Upscaler()->AdaptiveRange());
  EXPECT_TRUE(synthetic.IsRunningGPU());

  FamilyEngine<UserExtractionMora> mora;  // the base's upscaler
  mora.InitUE(engine_test::Camera());
  EXPECT_TRUE(mora.Upscaler()->Binarize());
  EXPECT_TRUE(mora.Upscaler()->AdaptiveRange());
}

TEST(EngineFamilies, MalformedIntegerKeysFailInitUE) {
  for (const char* key : {"enable_upscale_with_blur", "binary_alpha_threshold"}) {
    SCOPED_TRACE(key);
    // Three ways to fail: no digits, characters after the number, and a value beyond 2147483647,
    // the limit of a 32-bit int. None may be read as 0, as 1 or cut short.
    for (const char* text : {"", "1x", "99999999999"}) {
      const ParamMap params{{key, text}};
      FamilyEngine<UserExtractionDs415> engine(Landscape16x9, &params);
      // The constructor accepts the bad text and InitUE reports it. If parsing moved into the
      // constructor, the exception would escape from the line above and abort the test.
      EXPECT_THROW(engine.InitUE(engine_test::Camera()), boost::bad_lexical_cast);
    }
  }
  // The window key is paired with the enabling key, as in the blur window test. A lone sign isn't
  // a number.
  const ParamMap window{{"enable_upscale_with_blur", "1"}, {"upscale_gaussian_blur_winsize", "+"}};
  FamilyEngine<UserExtractionPgRs> engine(Landscape16x9, &window);
  EXPECT_THROW(engine.InitUE(engine_test::Camera()), boost::bad_lexical_cast);
}

// type is a pointer because std::type_info can't be copied; the object that typeid refers to lives
// until the program ends, so storing its address is fine.
struct RegistryCase {
  int family;
  const char* engineClass;
  AspectRatioType aspect;
  const std::type_info* type;
};
// GoogleTest calls this to print the parameter in its messages, which would otherwise show the
// struct's raw bytes.
void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.engineClass; }

class RegisteredFamily : public testing::TestWithParam<RegistryCase> {};

TEST_P(RegisteredFamily, IsMadeThroughTheRegistryAndRunsThreeFrames) {
  const RegistryCase& c = GetParam();
  const ParamMap params;
  // made has to stay in scope for the whole test, as the engine reference below points into what
  // it holds.
  vmo::EngineInstance made = engine_test::MakeRegisteredEngine(c.family, c.engineClass, c.aspect, params);
  ASSERT_NE(made.engine, nullptr);
  EXPECT_FALSE(made.concurrentRuns);
  IUserExtraction& engine = *made.engine;
  // On a reference to a polymorphic object typeid gives the actual class, so this checks which
  // engine the registry built and not just that it built one.
  EXPECT_EQ(typeid(engine), *c.type);
  EXPECT_EQ(engine.InitUE(engine_test::Camera(640, 360)), 0);
  ASSERT_NE(engine.getRegionProcess(), nullptr);
  EXPECT_TRUE(engine.getRegionProcess()->IsValid());

  // Three frames of the moving person, each plane rendered at the size the family's frame holds.
  for (int i = 0; i < 3; ++i) {
    std::shared_ptr<vmo::Frame> frame = engine.createFrame();
    ASSERT_NE(frame, nullptr);
    const cv::Size colourSize = frame->color.Mat().size();
    // The focal length grows with the width, 500 at 640 columns and 1000 at 1280, so the person
    // keeps the same place and relative size in each resolution.
    depth_test::SyntheticScene colourScene(colourSize.width, colourSize.height, 500.0f * colourSize.width / 640);
    colourScene.Sequence(depth_test::SceneSequence::kMoving);
    // Serves frames without a depth plane of their own. For a Frame3D it is replaced by a
    // rendering at the depth plane's size, with the same step i so that colour and depth show the
    // same pose.
    depth_test::ScenePlanes depth = colourScene.Render(i);
    if (auto* f3 = dynamic_cast<vmo::Frame3D*>(frame.get())) {
      const cv::Size depthSize = f3->depth.Mat().size();
      depth_test::SyntheticScene depthScene(depthSize.width, depthSize.height, 500.0f * depthSize.width / 640);
      depthScene.Sequence(depth_test::SceneSequence::kMoving);
      depth = depthScene.Render(i);
    }
    engine_test::FillSceneFrame(*frame, colourScene.Render(i), depth);
    UE_Baton baton;
    EXPECT_NO_THROW(engine.run(frame, baton)) << "frame " << i;
    // The output must exist from the very first frame, before the engine has gathered any history.
    EXPECT_FALSE(frame->alphaOut.Mat().empty()) << "frame " << i;
  }
}

// A camera reporting its capture mode is normal input: after a regular frame, every mode runs at
// both Mantis sizes (its processing size is below its graph size).
TEST(EngineFamilies, MantisRunsEveryCaptureMode) {
  struct Case {
    AspectRatioType aspect;
    int width, height;
  } cases[] = {{Landscape16x9, 640, 360}, {Landscape4x3, 640, 480}};
  for (const Case& c : cases) {
    for (const int mode : {1, 2, 3, 7}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " mode " + std::to_string(mode));
      // Each pair of size and mode gets an engine of its own, so one mode can't leave state behind
      // that helps or hurts the next.
      const ParamMap params;
      vmo::EngineRequest request;
      // The number and the class name have to agree with the registry; the list at the end of the
      // file uses the same pair.
      request.family = 5;
      request.engineClass = "UserExtractionMantis";
      request.aspect = c.aspect;
      // The request stores only the address, so params must still exist when Create reads it.
      request.params = &params;
      vmo::EngineInstance made = vmo::EngineRegistry::Create(request);
      ASSERT_NE(made.engine, nullptr);
      IUserExtraction& engine = *made.engine;
      ASSERT_EQ(engine.InitUE(engine_test::Camera(c.width, c.height)), 0);
      for (int i = 0; i < 4; ++i) {
        std::shared_ptr<vmo::Frame> frame = engine.createFrame();
        ASSERT_NE(frame, nullptr);
        const cv::Size colourSize = frame->color.Mat().size();
        depth_test::SyntheticScene colourScene(colourSize.width, colourSize.height, 500.0f * colourSize.width / 640);
        auto* f3 = dynamic_cast<vmo::Frame3D*>(frame.get());
        // Mantis needs depth, so its frames must be of the 3D kind; without this check the next
        // line would go through a null pointer.
        ASSERT_NE(f3, nullptr);
        const cv::Size depthSize = f3->depth.Mat().size();
        depth_test::SyntheticScene depthScene(depthSize.width, depthSize.height, 500.0f * depthSize.width / 640);
        engine_test::FillSceneFrame(*frame, colourScene.Render(i), depthScene.Render(i));
        // The first frame has mode 0, so the reported mode arrives as a change in a running
        // engine, and the three frames after it keep that mode.
        frame->mode = i == 0 ? 0 : mode;
        UE_Baton baton;
        EXPECT_NO_THROW(engine.run(frame, baton)) << "frame " << i;
        EXPECT_FALSE(frame->alphaOut.Mat().empty()) << "frame " << i;
      }
    }
  }
}

// A number alone doesn't name an engine: family 1 stands for two classes, told apart by the class
// name. In turn Ds5 and Ds415 each serve two numbers, and each number is run.
INSTANTIATE_TEST_SUITE_P(
    EngineFamilies, RegisteredFamily,
    testing::Values(RegistryCase{0, "UserExtractionPrimesense", Landscape4x3, &typeid(UserExtractionPrimesense)},
                    RegistryCase{1, "UserExtractionIVCam15", Landscape16x9, &typeid(UserExtractionIVCam15)},
                    RegistryCase{1, "UserExtractionIVCam", Landscape16x9, &typeid(UserExtractionIVCam)},
                    RegistryCase{2, "UserExtractionMora", Landscape16x9, &typeid(UserExtractionMora)},
                    RegistryCase{3, "UserExtractionSk", Landscape16x9, &typeid(UserExtractionSk)},
                    RegistryCase{4, "UserExtractionDs", Landscape16x9, &typeid(UserExtractionDs)},
                    RegistryCase{5, "UserExtractionMantis", Landscape16x9, &typeid(UserExtractionMantis)},
                    RegistryCase{6, "UserExtractionAquifi", Landscape16x9, &typeid(UserExtractionAquifi)},
                    RegistryCase{10, "UserExtractionPgRs", Landscape16x9, &typeid(UserExtractionPgRs)},
                    RegistryCase{11, "UserExtractionPgMs", Landscape16x9, &typeid(UserExtractionPgMs)},
                    RegistryCase{12, "UserExtractionDs5", Landscape16x9, &typeid(UserExtractionDs5)},
                    RegistryCase{13, "UserExtractionDs5", Landscape16x9, &typeid(UserExtractionDs5)},
                    RegistryCase{14, "UserExtractionDs415", Landscape16x9, &typeid(UserExtractionDs415)},
                    RegistryCase{15, "UserExtractionDs415", Landscape16x9, &typeid(UserExtractionDs415)},
                    RegistryCase{16, "UserExtractionSynthetic", Landscape16x9, &typeid(UserExtractionSynthetic)}),
    [](const testing::TestParamInfo<RegistryCase>& info) {
      // Test names must be unique within the suite. The class name alone would repeat, while
      // Family12_UserExtractionDs5 and Family13_UserExtractionDs5 differ. Only letters, digits and
      // underscores are used, as GoogleTest requires.
      return "Family" + std::to_string(info.param.family) + "_" + std::string(info.param.engineClass);
    });
