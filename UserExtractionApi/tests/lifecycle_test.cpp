// Extractor life cycle through the C interface: create, reset, destroy, stop results, camera and
// engine choice, options as the extractor applies them, the boundary rules and the version text.
#include <gtest/gtest.h>

#include <string>

#include <thread>
#include <typeinfo>
#include <vector>

#include "VmoExtractor.h"
#include "cameras/CameraNameTable.h"
#include "colour_engine_fixture.h"
#include "engines/UserExtractionDs415.h"
#include "extractor_fixture.h"
#include "utils/version.h"
#include "vmo_seg.h"

using namespace testing_support;

namespace {

using ExtractorLifecycle = ExtractorFixture;

TEST_F(ExtractorLifecycle, CreateWithColourCameraRunsTheColourEngine) {
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 15 -s 128x96"));
  ASSERT_NE(e.e, nullptr);
  EXPECT_EQ(e.e->state(), VmoExtractor::kRunning);
  EXPECT_EQ(e.e->workerCount(), 1u);
  EXPECT_EQ(e.e->capFps.load(), 15u);
  EXPECT_TRUE(e.e->capFpsOn.load());
  {
    // The extractor is already running, so the scripted camera's fields are read under its mutex.
    // The block releases it before the probe's mutex is taken.
    std::lock_guard lock(colour->mutex);
    EXPECT_EQ(colour->opened, 1);
    EXPECT_EQ(colour->width, 128);
    EXPECT_EQ(colour->height, 96);
    EXPECT_EQ(colour->recordingPath, "");
    EXPECT_EQ(colour->openedName, L"");
  }
  // Locals are destroyed in reverse order, so this lock is released before the handle's destructor
  // runs. The other tests keep the same order of handle first, lock second.
  std::lock_guard lock(probe->mutex);
  ASSERT_EQ(probe->requests.size(), 1u);
  EXPECT_EQ(probe->requests[0].family, 7);
  EXPECT_EQ(probe->requests[0].engineClass, "vmo::UserExtraction2D");
  EXPECT_EQ(probe->requests[0].aspect, Landscape4x3);
  // The options do not mention the quality level; the engine still receives a value for it.
  EXPECT_EQ(probe->params[0].at("dnn-quality-level"), "1");
  EXPECT_EQ(probe->setup.colorWidth, 128);
  EXPECT_EQ(probe->setup.colorHeight, 96);
  EXPECT_FLOAT_EQ(probe->setup.colorFx, 500.0f);
  EXPECT_FLOAT_EQ(probe->setup.colorCx, 64.0f);
  EXPECT_FLOAT_EQ(probe->setup.depthFx, 0.0f);  // the camera reports no depth focal length
  EXPECT_EQ(probe->flags.at("UE/UeMode"), 1);
  // Without --sfg the flag is not set at all, which differs from setting it to 0. count is used
  // because at would throw on the missing key.
  EXPECT_EQ(probe->flags.count("ConservativeColorHistoryErfNode/SkipFgWeightThreshold"), 0u);
  EXPECT_EQ(log.Count("VmoExtractor created", 2), 1);
  EXPECT_EQ(log.Count("Creating VmoExtractor", 1), 1);
}

TEST_F(ExtractorLifecycle, EmptyOrNullOptionsProbeThePlugins) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    // Clears the counters of the previous round, so that opened == 1 below speaks of this
    // extractor alone.
    depth->Reset();
    ExtractorHandle e(vmo_extractor_create(text));
    ASSERT_NE(e.e, nullptr);
    // The depth plug-in comes first in the probe order; its family 0 gets the Primesense engine.
    std::lock_guard lock(depth->mutex);
    EXPECT_EQ(depth->opened, 1);
    EXPECT_EQ(e.e->depthRange(), std::make_pair(600, 2000));
  }
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->requests.back().engineClass, "UserExtractionPrimesense");
}

// Covers two ways to fail, a camera that refuses to open and a plug-in that is switched off. The
// camera is opened before an engine is made, so the created count stays 0.
TEST_F(ExtractorLifecycle, CameraThatCannotOpenGivesNullAndLeavesNothingRunning) {
  colour->openFails = true;
  EXPECT_EQ(vmo_extractor_create("-c camsource"), nullptr);
  EXPECT_EQ(log.Count("Can't open camera", 2), 1);
  EXPECT_EQ(probe->created.load(), 0);
  colour->openFails = false;
  colour->enabled = false;
  EXPECT_EQ(vmo_extractor_create("-c camsource"), nullptr);
  EXPECT_EQ(colour->destroyed, 1);
}

// The parser throws on a rate that is no number; the C function catches it and turns it into a
// null handle and one log line. Parsing comes before the camera, hence opened stays 0.
TEST_F(ExtractorLifecycle, MalformedOptionsGiveNullAndOneBoundaryLine) {
  EXPECT_EQ(vmo_extractor_create("-c camsource --fps fast"), nullptr);
  const auto lines = log.Lines("Unexpected  exception in ");
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 matches only at the start of the line, so this is a prefix test. The two
  // spaces after "Unexpected" belong to the logged text.
  EXPECT_EQ(lines[0].rfind("Unexpected  exception in vmo_extractor_create: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("fps"), std::string::npos) << lines[0];
  EXPECT_EQ(colour->opened, 0);
}

// Unlike a malformed option, this failure comes after the camera was opened, so the error path has
// to close it again. The registry is changed for the whole process; the fixture's TearDown puts
// the engines back.
TEST_F(ExtractorLifecycle, EngineErrorIsReportedAtTheBoundary) {
  vmo::EngineRegistry::Unregister(7);
  EXPECT_EQ(vmo_extractor_create("-c camsource"), nullptr);
  EXPECT_EQ(log.Count("Unexpected  exception in vmo_extractor_create: no engine vmo::UserExtraction2D"), 1);
  EXPECT_EQ(colour->opened, 1);
  EXPECT_EQ(colour->destroyed, 1);  // the camera was closed again
}

TEST_F(ExtractorLifecycle, FamilyWithoutEngineGivesNullWithoutWorkers) {
  for (int family : {9, 17, -1 + 0}) {
    if (family < 0) continue;
    // Reset runs first so that the destroyed count starts afresh for this family, and the family
    // is set after it so that Reset cannot undo it.
    colour->Reset();
    colour->family = family;
    EXPECT_EQ(vmo_extractor_create("-c camsource"), nullptr) << family;
    EXPECT_EQ(colour->destroyed, 1) << family;
  }
  EXPECT_EQ(probe->created.load(), 0);
}

TEST_F(ExtractorLifecycle, EngineThatCannotInitialiseGivesNullWithALine) {
  probe->initResult = 1;
  EXPECT_EQ(vmo_extractor_create("-c camsource"), nullptr);
  EXPECT_EQ(log.Count("Cannot initalize UE2D !", 4), 1);
  EXPECT_EQ(colour->destroyed, 1);  // the camera was closed again
  // Compares the two counters instead of fixed numbers: however many engines were made before the
  // failure, none may be left over.
  EXPECT_EQ(probe->destroyed.load(), probe->created.load());
}

TEST(ExtractorFixtureTearDown, PutsBackTheEnginesItReplaced) {
  // Opens the fixture's members to a plain TEST, so SetUp and TearDown can be driven by hand and
  // the registry examined before, between and after. TestBody must be defined because it is pure
  // virtual in the gtest base class.
  struct OneTest : ExtractorFixture {
    void TestBody() override {}
    using ExtractorFixture::kEngineFamilies;
    using ExtractorFixture::SetUp;
    using ExtractorFixture::TearDown;
  };
  const ParamMap params;
  // The class each family's factory makes; the colour families only say whether they have one.
  auto made = [&](int family) -> std::string {
    if (!vmo::EngineRegistry::Has(family)) return "none";
    if (family == 7 || family == 8) return "some";
    vmo::EngineRequest request;
    request.family = family;
    request.engineClass = "UserExtractionIVCam15";
    request.aspect = Landscape16x9;
    // The request holds only a pointer, so params lives outside the lambda and outlasts the calls
    // to Create.
    request.params = &params;
    vmo::EngineInstance instance = vmo::EngineRegistry::Create(request);
    // typeid reports the dynamic class only when applied to a reference to a polymorphic object;
    // on a pointer it would name the static pointer type.
    const IUserExtraction& engine = *instance.engine;
    return typeid(engine).name();
  };
  std::vector<std::string> before;
  for (int family : OneTest::kEngineFamilies) before.push_back(made(family));
  // Makes sure that family 14 starts with its real engine. Otherwise the later change to
  // TestEngine and the comparison of before and after would prove little.
  ASSERT_EQ(made(14), typeid(UserExtractionDs415).name());

  OneTest fixture;
  fixture.SetUp();
  EXPECT_EQ(made(14), typeid(TestEngine).name());
  fixture.TearDown();
  std::vector<std::string> after;
  for (int family : OneTest::kEngineFamilies) after.push_back(made(family));
  EXPECT_EQ(after, before);
}

TEST_F(ExtractorLifecycle, EngineClassAndDepthRangeFollowTheFamily) {
  struct Row {
    int family;
    const char* hardware;
    const char* engineClass;
    int nearMm, farMm;
  };
  // For family 1 the hardware version decides: "1.5" gets the IVCam15 engine and reaches 1200 mm,
  // while "1.0" and an empty version get the plain one and stop at 800 mm.
  const Row rows[] = {
      {1, "1.5", "UserExtractionIVCam15", 300, 1200}, {1, "1.0", "UserExtractionIVCam", 300, 800},
      {1, "", "UserExtractionIVCam", 300, 800},       {2, "", "UserExtractionMora", 0, 10000},
      {4, "", "UserExtractionDs", 600, 2000},         {8, "", "vmo::UserExtraction2D", 0, 10000},
      {10, "", "UserExtractionPgRs", 300, 2500},      {13, "", "UserExtractionDs5", 600, 2000},
      {15, "", "UserExtractionDs415", 600, 2000},     {16, "", "UserExtractionSynthetic", 300, 2500},
  };
  for (const auto& r : rows) {
    colour->Reset();
    colour->family = r.family;
    colour->hardwareVersion = r.hardware;
    ExtractorHandle e(vmo_extractor_create("-c camsource"));
    ASSERT_NE(e.e, nullptr) << r.family;
    EXPECT_EQ(e.e->depthRange(), std::make_pair(r.nearMm, r.farMm)) << r.family;
    // Sunlight checking only for a family-1 camera of version 1.0 and type 4 or less.
    EXPECT_FALSE(e.e->sunlightChecking());
    std::lock_guard lock(probe->mutex);
    EXPECT_EQ(probe->requests.back().engineClass, r.engineClass) << r.family;
    // Family 8 names the same engine class as family 7 in the first test, so the class alone does
    // not show its setting; the parameter has to be checked too.
    if (r.family == 8) {
      EXPECT_EQ(probe->params.back().at("dnn_only"), "1");
    }
  }
}

TEST_F(ExtractorLifecycle, AspectClassOfTheColourSize) {
  struct Row {
    int w, h;
    AspectRatioType aspect;
  };
  // The square picture shares no ratio with the other four rows and is expected in the
  // Portrait9x16 class, so that class also takes in a size that is not 9:16.
  const Row rows[] = {{640, 480, Landscape4x3}, {1280, 720, Landscape16x9}, {480, 640, Portrait3x4},
                      {720, 1280, Portrait9x16}, {480, 480, Portrait9x16}};
  for (const auto& r : rows) {
    // The probe's sizes have to match the picture the camera is asked for, and are set before
    // create because the engine is set up in there.
    probe->colorSize = {r.w, r.h};
    probe->outputSize = {r.w, r.h};
    ExtractorHandle e(vmo_extractor_create(("-c camsource -s " + std::to_string(r.w) + "x" + std::to_string(r.h)).c_str()));
    ASSERT_NE(e.e, nullptr);
    std::lock_guard lock(probe->mutex);
    EXPECT_EQ(probe->requests.back().aspect, r.aspect) << r.w << "x" << r.h;
  }
}

TEST_F(ExtractorLifecycle, EngineParametersAndFlagsFromOptions) {
  // A positive --sfg of 20 reaches the engine flag as 0, whereas the -30 given on reset arrives
  // unchanged.
  ExtractorHandle e(vmo_extractor_create("-c camsource --gtalpha --gpu 1 --chromakey 0 --dnn-quality-level 2 --sfg 20"));
  ASSERT_NE(e.e, nullptr);
  {
    std::lock_guard lock(probe->mutex);
    const ParamMap& p = probe->params.back();
    EXPECT_EQ(p.at("gt_alpha"), "1");
    EXPECT_EQ(p.at("gpu_postprocess"), "1");
    EXPECT_EQ(p.at("chromakey_enable"), "0");
    EXPECT_EQ(p.at("dnn-quality-level"), "2");
    EXPECT_EQ(probe->flags.at("ConservativeColorHistoryErfNode/SkipFgWeightThreshold"), 0);
  }
  ASSERT_EQ(vmo_extractor_reset(e, "-c camsource --sfg=-30"), 0);
  std::lock_guard lock(probe->mutex);
  // Engine parameters are built anew from each text: gt_alpha came from the first one and is gone
  // after a reset that leaves it out. Duty cycle and output behave differently, as the next test
  // shows.
  EXPECT_EQ(probe->params.back().count("gt_alpha"), 0u);
  EXPECT_EQ(probe->flags.at("ConservativeColorHistoryErfNode/SkipFgWeightThreshold"), -30);
}

TEST_F(ExtractorLifecycle, WorkersDutyFpsAndOutputOptions) {
  ExtractorHandle e(vmo_extractor_create("-c camsource -w 3 --duty 150"));
  ASSERT_NE(e.e, nullptr);
  EXPECT_EQ(e.e->workerCount(), 3u);
  // Values above 100 are cut to 100, but the -5 given below is kept as it is.
  EXPECT_EQ(e.e->DutyCycle(), 100);

  ASSERT_EQ(vmo_extractor_reset(e, "-c camsource -w 0 --duty=-5 --fps 0"), 0);
  // A request for 0 workers still yields one.
  EXPECT_EQ(e.e->workerCount(), 1u);
  EXPECT_EQ(e.e->DutyCycle(), -5);
  EXPECT_FALSE(e.e->capFpsOn.load());
  // --fps 0 only switches the cap off; the stored rate reads 30 and not 0.
  EXPECT_EQ(e.e->capFps.load(), 30u);

  // A later rate leaves the cap off; values the text does not mention stay.
  const TempFile file("lifecycle_output");
  const std::string& output = file.path;
  ASSERT_EQ(vmo_extractor_reset(e, ("-c camsource -w 3 -o " + output + " --skip-frames 5 --fps 20").c_str()), 0);
  EXPECT_EQ(e.e->workerCount(), 1u);  // output forces one worker
  EXPECT_FALSE(e.e->capFpsOn.load());
  EXPECT_EQ(e.e->capFps.load(), 20u);
  EXPECT_EQ(e.e->DutyCycle(), -5);
  EXPECT_TRUE(e.e->outputOn());
  EXPECT_EQ(e.e->outputPath(), output);
  EXPECT_EQ(e.e->firstFrameToRecord(), 5);

  ASSERT_EQ(vmo_extractor_reset(e, "-c camsource -w 2"), 0);
  EXPECT_TRUE(e.e->outputOn());  // stays on: the output setting survives a text without it
  EXPECT_EQ(e.e->workerCount(), 1u);  // and one worker still writes the file
}

TEST_F(ExtractorLifecycle, SizeFormsAndVerticalReachTheCamera) {
  struct Row {
    const char* size;
    bool opens;
    int w, h;
  };
  // A lone "640" counts as no size: the camera opens and is asked for 0 x 0. A zero width, a
  // missing height or a width that is no number is refused before the plug-in is opened.
  const Row rows[] = {{"640", true, 0, 0}, {"320x240", true, 320, 240}, {"0x480", false, 0, 0},
                      {"640x", false, 0, 0}, {"wx480", false, 0, 0}};
  for (const auto& r : rows) {
    colour->Reset();
    log.Clear();
    // When no size is requested the probe is set to 64 x 48 instead of 0 x 0.
    probe->colorSize = r.w ? cv::Size(r.w, r.h) : cv::Size(64, 48);
    ExtractorHandle e(vmo_extractor_create((std::string("-c camsource --vertical on -s ") + r.size).c_str()));
    EXPECT_EQ(e.e != nullptr, r.opens) << r.size;
    std::lock_guard lock(colour->mutex);
    if (r.opens) {
      EXPECT_EQ(colour->width, r.w) << r.size;
      EXPECT_EQ(colour->height, r.h) << r.size;
      EXPECT_TRUE(colour->vertical);
    } else {
      EXPECT_EQ(colour->opened, 0) << r.size;
      EXPECT_EQ(log.Count("Can't open camera"), 1) << r.size;
    }
  }
}

TEST_F(ExtractorLifecycle, ListedNameSuppliesTypeAndIndexAndCameraVarOverrides) {
  int32_t count = 0;
  wchar_t** names = nullptr;
  // Fills a table shared by the whole process: each name leads to a type and an index, here 18 and
  // 2 for the webcam. The test has to clear it at the end, or later tests would find these names.
  vmo::CameraNameTable::Replace({{L"HD Pro Webcam C920", {18, 2}}, {L"Depth \u00c9ye", {2, 0}}},
                                {L"HD Pro Webcam C920", L"Depth \u00c9ye"}, &count, &names);

  {
    ExtractorHandle e(vmo_extractor_create("-c \"HD Pro Webcam C920\" --fps 15"));
    ASSERT_NE(e.e, nullptr);
    EXPECT_EQ(e.e->cameraIndex(), 2);
    std::lock_guard lock(colour->mutex);
    EXPECT_EQ(colour->index, 2);
    EXPECT_EQ(colour->openedName, L"HD Pro Webcam C920");
  }
  {
    // The explicit 5 wins over the listed index 2 although it stands before -c, so the order of
    // the options does not matter here.
    ExtractorHandle e(vmo_extractor_create("--camera-var 5 -c \"HD Pro Webcam C920\""));
    ASSERT_NE(e.e, nullptr);
    std::lock_guard lock(colour->mutex);
    EXPECT_EQ(colour->index, 5);
  }
  {
    // UTF-8 name of the depth camera; the display name comes from the camera once it is open.
    ExtractorHandle e(vmo_extractor_create("-c \"Depth \xc3\x89ye\""));
    ASSERT_NE(e.e, nullptr);
    std::lock_guard lock(depth->mutex);
    // The bytes c3 89 in the option are UTF-8 for one character, U+00C9; the plug-in must receive
    // it as a single wide character.
    EXPECT_EQ(depth->openedName, L"Depth \u00c9ye");
    EXPECT_EQ(e.e->cameraName, "Scripted Camera");
  }
  log.Clear();
  // A name missing from the table leaves no camera to open, so both the specific and the general
  // message are logged.
  EXPECT_EQ(vmo_extractor_create("-c \"Never Listed\""), nullptr);
  EXPECT_EQ(log.Count("Unrecognized camera specified\n", 4), 1);
  EXPECT_EQ(log.Count("Can't open camera", 2), 1);
  vmo::CameraNameTable::Clear();
}

TEST_F(ExtractorLifecycle, ResetFailingToOpenReportsFailure) {
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  colour->openFails = true;
  EXPECT_EQ(vmo_extractor_reset(e, "-c camsource"), 1);
  EXPECT_EQ(log.Count("Unknown error", 4), 1);
  // The failed reset returns 1 but leaves the state at kRunning, and from there a reset with a
  // working camera succeeds.
  EXPECT_EQ(e.e->state(), VmoExtractor::kRunning);
  colour->openFails = false;
  EXPECT_EQ(vmo_extractor_reset(e, "-c camsource"), 0);
  // A malformed text on reset: boundary line, 1, and a later stop does not wait.
  log.Clear();
  EXPECT_EQ(vmo_extractor_reset(e, "--fps fast"), 1);
  EXPECT_EQ(log.Count("Unexpected  exception in vmo_extractor_reset: "), 1);
  EXPECT_EQ(e.e->state(), VmoExtractor::kRunning);
  EXPECT_EQ(e.e->StopExtractor(), 0);
}

TEST_F(ExtractorLifecycle, ResetWithALentFrameRefusesUntilItIsGivenBack) {
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  VmoFrame* frame = vmo_extractor_next_frame(e);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(vmo_extractor_reset(e, "-c camsource"), 1);
  EXPECT_EQ(log.Count("Please release all the frames before reset extractor", 5), 1);
  // The reset stops the extractor before it notices the lent frame, so a refusal leaves it
  // stopped. A refused destroy, tested next, leaves it running instead.
  EXPECT_EQ(e.e->state(), VmoExtractor::kStopped);
  EXPECT_TRUE(e.e->AnyFrameLent());  // pool kept
  vmo_frame_destroy(frame);
  EXPECT_EQ(vmo_extractor_reset(e, "-c camsource"), 0);
  EXPECT_FALSE(e.e->AnyFrameLent());
  // Return code 0 alone would not show that the new run produces anything; fetching a frame does.
  VmoFrame* again = vmo_extractor_next_frame(e);
  ASSERT_NE(again, nullptr);
  vmo_frame_destroy(again);
}

TEST_F(ExtractorLifecycle, DestroyWhileAFrameIsLentKeepsTheHandle) {
  // A raw pointer, because the test calls destroy twice itself: the first call is refused and the
  // handle stays valid, the second one frees it.
  VmoExtractor* e = vmo_extractor_create("-c camsource");
  ASSERT_NE(e, nullptr);
  VmoFrame* frame = vmo_extractor_next_frame(e);
  ASSERT_NE(frame, nullptr);
  vmo_extractor_destroy(e);
  EXPECT_EQ(log.Count("Please release all the frames before destroying extractor", 5), 1);
  EXPECT_EQ(e->state(), VmoExtractor::kRunning);  // untouched, still producing
  vmo_frame_destroy(frame);
  // Giving the frame back does not complete the refused destroy; the caller has to ask again.
  EXPECT_EQ(probe->destroyed.load(), 0);
  vmo_extractor_destroy(e);
  EXPECT_EQ(probe->destroyed.load(), 1);
  EXPECT_EQ(colour->destroyed, 1);
}

TEST_F(ExtractorLifecycle, StopWhileStoppedStillEndsStopped) {
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  EXPECT_EQ(e.e->StopExtractor(), 0);
  EXPECT_EQ(e.e->StopExtractor(), 0);
  EXPECT_EQ(e.e->state(), VmoExtractor::kStopped);
  EXPECT_EQ(e.e->Init("-c camsource"), 0);
  // Init accepts only a stopped extractor. The call before has just started it, so this one
  // returns 1 and changes nothing it could be asked to undo.
  EXPECT_EQ(e.e->Init("-c camsource"), 1);  // not stopped
  EXPECT_EQ(log.Count("Init: Not on Stopped state.", 2), 1);
}

using ExtractorLifecycleConcurrent = ExtractorFixture;

TEST_F(ExtractorLifecycleConcurrent, SecondStopWhileOneRunsReturnsThreeAtOnce) {
  ExtractorHandle e(vmo_extractor_create("-c camsource -w 2"));
  ASSERT_NE(e.e, nullptr);
  // Holds the first stop inside the engine's reset, so the calls below meet a stop that is
  // certainly in progress. inReset tells when that point is reached.
  probe->holdReset = true;
  int first = -1;
  std::thread a([&] { first = e.e->StopExtractor(); });
  ASSERT_TRUE(WaitFor([&] { return probe->inReset.load(); }));
  EXPECT_EQ(e.e->StopExtractor(), 3);
  EXPECT_EQ(log.Count("StopExtractor: Already onStop", 3), 1);
  // Destroy and reset are refused while the first stop runs.
  vmo_extractor_destroy(e);
  EXPECT_EQ(log.Count("Wait for Stop functions before destroying extractor", 5), 1);
  // A reset meanwhile runs no start of its own; it answers once the running stop let go of the engine.
  int resetResult = -1;
  std::thread r([&] { resetResult = vmo_extractor_reset(e, "-c camsource"); });
  // The second log line proves that the reset has met the running stop. Releasing the engine
  // earlier could let the first stop finish beforehand, and the reset would then succeed with 0.
  ASSERT_TRUE(WaitFor([&] { return log.Count("StopExtractor: Already onStop", 3) == 2; }));
  probe->holdReset = false;
  // Both threads are joined before first and resetResult are read, since these are plain ints
  // written by the threads.
  a.join();
  r.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(resetResult, 1);
  EXPECT_EQ(e.e->state(), VmoExtractor::kStopped);
}

TEST_F(ExtractorLifecycleConcurrent, TwoStopsAtOnceNeverBothRun) {
  // The outcome depends on how the threads interleave, so the race is repeated on a new extractor
  // in each of 20 rounds.
  for (int round = 0; round < 20; ++round) {
    ExtractorHandle e(vmo_extractor_create("-c camsource -w 2"));
    ASSERT_NE(e.e, nullptr);
    int results[2] = {-1, -1};
    std::thread a([&] { results[0] = e.e->StopExtractor(); });
    std::thread b([&] { results[1] = e.e->StopExtractor(); });
    a.join();
    b.join();
    const int threes = (results[0] == 3) + (results[1] == 3);
    const int zeros = (results[0] == 0) + (results[1] == 0);
    // Both may also run one after the other (then both stop cleanly); never two at once.
    EXPECT_TRUE((threes == 1 && zeros == 1) || zeros == 2) << results[0] << " " << results[1];
    EXPECT_EQ(e.e->state(), VmoExtractor::kStopped);
  }
}

TEST_F(ExtractorLifecycleConcurrent, StopDuringInitWaitsAndStopsTheNewRun) {
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  ASSERT_EQ(e.e->StopExtractor(), 0);
  probe->runTimeUs = 0;
  // Init races with the stop below. Either the stop waits for Init and ends the new run, or it
  // finds the extractor still stopped; it must return 0 both ways.
  std::thread init([&] { e.e->Init("-c camsource -w 2"); });
  // Whichever comes first, the stop leaves a stopped extractor with no worker.
  const int rc = e.e->StopExtractor();
  init.join();
  EXPECT_EQ(rc, 0);
  if (e.e->state() != VmoExtractor::kStopped) {
    // The stop ran before Init began; stop the run it started.
    EXPECT_EQ(e.e->StopExtractor(), 0);
  }
  // A stopped extractor has no workers at all, unlike a running one, where even -w 0 gives one.
  EXPECT_EQ(e.e->workerCount(), 0u);
}

TEST_F(ExtractorLifecycleConcurrent, ConsumerBlockedInNextFrameReturnsOnDestroy) {
  // The camera repeats its frame: nothing new is published and the consumer waits.
  {
    std::lock_guard lock(colour->mutex);
    colour->afterScript = -1;
  }
  VmoExtractor* e = vmo_extractor_create("-c camsource");
  ASSERT_NE(e, nullptr);
  std::atomic<bool> returned{false};
  // A marker that is not null, so the final check can tell a null returned by the call from a
  // variable that was not written.
  VmoFrame* got = reinterpret_cast<VmoFrame*>(1);
  std::thread consumer([&] {
    got = vmo_extractor_next_frame(e);
    returned = true;
  });
  // Gives the consumer time to enter its wait, so that destroy has a blocked call to wake.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  vmo_extractor_destroy(e);
  consumer.join();
  EXPECT_EQ(got, nullptr);
}

TEST(ExtractorBoundary, NullHandlesAndLibraryCalls) {
  LogCapture log;
  vmo_extractor_destroy(nullptr);
  EXPECT_EQ(vmo_extractor_reset(nullptr, "-c camsource"), 1);
  EXPECT_EQ(log.Count("Can not reset nullptr extractor", 4), 1);
  EXPECT_TRUE(vmo_extractor_set_cache_dir("/nowhere"));
  EXPECT_TRUE(vmo_extractor_set_cache_dir(nullptr));
  // Two calls, two lines: a path and a null are answered alike, with true and a warning. The
  // spelling is that of the logged text.
  EXPECT_EQ(log.Count("vmo_extractor_set_cache_dir is obsolte!", 3), 2);
  EXPECT_EQ(vmo_extractor_init_logging(nullptr), -1);
}

TEST(ExtractorBoundary, FullVersionText) {
  const char* v = vmo_api_get_full_version();
  ASSERT_NE(v, nullptr);
  // On const char pointers this compares addresses, not characters: repeated calls must hand out
  // the same stored text.
  EXPECT_EQ(v, vmo_api_get_full_version());
  const std::string text(v);
  const std::string start = std::string("VelmoraApi: 3.2.2\nPlatform: ") + vmo::version() + "\nDependencies: ";
  ASSERT_EQ(text.rfind(start, 0), 0u) << text;
  // start ends right after "Dependencies: ", so the next newline closes the release tag, and what
  // follows must be the text of vmo_seg_get_version.
  const size_t third = text.find('\n', start.size());
  ASSERT_NE(third, std::string::npos);
  EXPECT_GT(third, start.size());  // a non-empty release tag
  EXPECT_EQ(text.substr(third + 1), vmo_seg_get_version());
  EXPECT_EQ(text.substr(third + 1).rfind("VmoSeg: 3.6.3\n", 0), 0u);
  EXPECT_EQ(std::string(vmo::version()), "velmora-2.7.0-138-g59da252");
}

TEST(ExtractorBoundaryConcurrent, FirstVersionCallsBuildOnce) {
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  // i is captured by value because the loop goes on changing it; each thread writes only its own
  // slot, so the vector needs no lock.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = vmo_api_get_full_version(); });
  for (auto& t : threads) t.join();
  for (const char* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST_F(ExtractorLifecycle, QueryCameraReportsTheFirstCameraAndKeepsIt) {
  // No camera answers: the text stays as it was (empty in a fresh process, or an earlier name).
  colour->openFails = depth->openFails = vendor->openFails = true;
  // Copied into a string, because a later query may change the text behind the returned pointer.
  const std::string before = vmo_api_query_camera();
  EXPECT_EQ(std::string(vmo_api_query_camera()), before);
  depth->openFails = false;
  depth->name = L"Probe \u00c9";
  EXPECT_EQ(std::string(vmo_api_query_camera()), "Probe \xc9");  // cut to 8 bits
  // The query opens a camera only to read its name and closes it again.
  EXPECT_EQ(depth->destroyed, 1);
  // With no camera answering again, the last name found must remain instead of being cleared.
  depth->openFails = true;
  EXPECT_EQ(std::string(vmo_api_query_camera()), "Probe \xc9");
}

}  // namespace
