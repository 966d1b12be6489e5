// Library information and settings: version text, modes, image-logger view, cache folder, files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <opencv2/core/version.hpp>

#include "cache_dir.h"
#include "engine_version.h"
#include "seg/cache_folder.h"
#include "seg/seg_handle.h"
#include "seg_test_support.h"
#include "tessivo_deps_release.h"
#include "utils/version.h"

using segtest::Buf;
using segtest::LogCapture;

namespace {

// Checks the library's calls that mostly act on the whole process rather than on one handle:
// version text, image logger, cache folder, picture saving and logging. Because such state
// outlives a test, the tests put back the logger mode, environment variables and working folder
// they change. The mode cycle in particular expects to start from mode 1, so the segmented-view
// test returns to it. Calls without a result are judged by their log lines or by the files they
// leave or remove.
struct InfoHandleDeleter {
  void operator()(VmoSeg* h) const { vmo_seg_destroy(h); }
};
using InfoHandle = std::unique_ptr<VmoSeg, InfoHandleDeleter>;

// Empty when the set-up is refused, so it has to be checked before use.
InfoHandle CreateInfoHandle(int w, int h) {
  VmoSegSetupInfo info{w, h};
  return InfoHandle(vmo_seg_create(&info));
}

// Steps the image logger until it reports `mode`.
void ImageLoggerTo(int mode) {
  // The modes form a cycle of three, so three steps reach any of them. Each step has its own
  // capture, which keeps a line from an earlier step from matching. FAIL returns from this helper
  // only; the calling test carries on.
  for (int i = 0; i < 3; ++i) {
    LogCapture log;
    vmo_seg_change_image_logger();
    if (log.has(2, "Image logger mode " + std::to_string(mode))) return;
  }
  FAIL() << "image logger never reached mode " << mode;
}

}  // namespace

TEST(SegInfo, VersionTextHasFourLinesAndOnePointer) {
  const char* v = vmo_seg_get_version();
  ASSERT_NE(v, nullptr);
  // Repeated calls hand back the same pointer, so the text is not rebuilt for each caller.
  EXPECT_EQ(vmo_seg_get_version(), v);
  const std::string expected = std::string("VmoSeg: 3.6.3\nPlatform: ") + vmo::version() + "\nDependencies: " +
                               TESSIVO_DEPS_RELEASE_TAG + "\nDnnEngine: " + vmo::neuron::GetEngineVersion();
  EXPECT_EQ(std::string(v), expected);
  EXPECT_NE(std::string(v).back(), '\n');
}

TEST(SegInfo, ModeTableAndTheValuesReportedBack) {
  InfoHandle h = CreateInfoHandle(320, 240);
  ASSERT_NE(h, nullptr);
  struct Case {
    // The value requested, the one the engine then holds, and the one read back. Mode 2 reaches
    // the engine as 2 but is reported as 0; values outside 0 to 3 become 0 in both places.
    int32_t set, engine, reported;
  } cases[] = {{1, 1, 1}, {2, 2, 0}, {3, 3, 3}, {0, 0, 0}, {7, 0, 0}, {-1, 0, 0}, {4, 0, 0}};
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(vmo_seg_set_mode(h.get(), c.set), 0);
    // The line names the requested value even when another is applied: for 7 it says MODE 7 while
    // the engine gets 0.
    EXPECT_TRUE(log.has(2, "Switch to MODE " + std::to_string(c.set))) << c.set;
    vmo::ml::LucivorMode engine = vmo::ml::LUCIVOR_MODE_QUALITY;
    h->engine->GetMode(engine);
    EXPECT_EQ(engine, c.engine) << c.set;
    // Starts at a value no case expects, so a call that returned 0 without writing would be
    // noticed.
    int32_t reported = -5;
    EXPECT_EQ(vmo_seg_get_mode(h.get(), &reported), 0);
    EXPECT_EQ(reported, c.reported) << c.set;
  }
  EXPECT_EQ(vmo_seg_get_mode(h.get(), nullptr), -1);
}

TEST(SegInfo, ImageLoggerModesCycleFromLoad) {
  LogCapture log;
  // Starting from mode 1 the steps give 2, 0 and 1, so the test ends in the mode it began with.
  for (int i = 0; i < 3; ++i) vmo_seg_change_image_logger();
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"Image logger mode 2", "Image logger mode 0", "Image logger mode 1"}));
}

TEST(SegInfo, SegmentedViewDarkensAndTintsTheBackground) {
  struct Case {
    uint8_t alpha;
    cv::Vec3b in;
    // With alpha 0 each channel is averaged with pure green and rounded down: 100 gives 50 for
    // blue and red, and (100 + 255) / 2 = 177 for green. Alpha 1 already leaves the picture as it
    // is, so alpha acts as a switch here and not as a blending weight.
    cv::Vec4b out;
  } cases[] = {{0, {100, 100, 100}, {50, 177, 50, 255}},
               {0, {200, 200, 200}, {100, 227, 100, 255}},
               {0, {0, 255, 0}, {0, 255, 0, 255}},
               {1, {7, 99, 200}, {7, 99, 200, 255}},
               {255, {100, 100, 100}, {100, 100, 100, 255}}};
  ImageLoggerTo(1);
  for (const Case& c : cases) {
    Buf alpha(6, 4, 1, c.alpha), img(6, 4, 3), out(6, 4, 4);
    img.mat().setTo(cv::Scalar(c.in[0], c.in[1], c.in[2]));
    EXPECT_EQ(vmo_seg_image_logger_get_segmented(&alpha.rec, &img.rec, &out.rec), 0);
    // Row 3, column 5 is the last pixel of the 6x4 picture, so the conversion must have run to the
    // end.
    EXPECT_EQ(out.mat().at<cv::Vec4b>(3, 5), c.out) << int(c.alpha) << " " << int(c.in[0]);
  }
  // Mode 0 (and 2): the picture itself with an opaque fourth channel; alpha is not read.
  ImageLoggerTo(0);
  Buf img(6, 4, 3, 100), out(6, 4, 4);
  EXPECT_EQ(vmo_seg_image_logger_get_segmented(nullptr, &img.rec, &out.rec), 0);
  EXPECT_EQ(out.mat().at<cv::Vec4b>(0, 0), cv::Vec4b(100, 100, 100, 255));
  ImageLoggerTo(1);  // back to the mode at load

  // Sizes that disagree are refused and leave the output alone.
  Buf alpha(6, 4, 1), smallAlpha(5, 4, 1), small(5, 4, 4, 9);
  EXPECT_EQ(vmo_seg_image_logger_get_segmented(&alpha.rec, &img.rec, &small.rec), -1);
  EXPECT_EQ(cv::countNonZero(small.mat().reshape(1) != 9), 0);
  EXPECT_EQ(vmo_seg_image_logger_get_segmented(&smallAlpha.rec, &img.rec, &out.rec), -1);
  EXPECT_EQ(vmo_seg_image_logger_get_segmented(&alpha.rec, nullptr, &out.rec), -1);
}

TEST(SegInfo, CacheFolderSettings) {
  EXPECT_EQ(vmo_seg_set_cache_dir(nullptr), -1);
  EXPECT_EQ(vmo_seg_set_cache_dir(""), -1);  // the engine's own refusal, handed back
  EXPECT_EQ(vmo_seg_set_cache_dir("/tmp/vmoseg-kernels"), 0);
  std::string folder;
  // Read from the engine's side, which shows that the setting was passed on and not just stored.
  vmo::mlcommon::GetCacheDir(folder);
  EXPECT_EQ(folder, "/tmp/vmoseg-kernels");
  char unsized[4] = {'a', 'b', 'c', 'd'};  // no terminator: must be neither read nor written
  EXPECT_EQ(vmo_seg_get_cache_dir(unsized), 0);
  EXPECT_EQ(std::string(unsized, 4), "abcd");
  EXPECT_EQ(vmo_seg_get_cache_dir(nullptr), 0);
  EXPECT_EQ(vmo_seg_draw_number(), 0);
}

TEST(SegInfo, DeleteCacheFolderRemovesOnlyTheKernelCache) {
  segtest::ScratchDir home, outside;
  // Where the image library keeps its kernel cache under a given cache home.
  const std::filesystem::path versioned =
      home.path / "opencv" / (std::to_string(CV_VERSION_MAJOR) + "." + std::to_string(CV_VERSION_MINOR));
  const std::filesystem::path cache = versioned / "opencl_cache";
  // A nested folder with a file in it, so the removal has to be recursive.
  std::filesystem::create_directories(cache / "kernels");
  std::ofstream(cache / "kernels" / "k.bin") << "x";
  std::ofstream(outside.path / "keep.txt") << "keep";
  // A link inside the cache to a folder elsewhere: a removal that followed links would delete
  // keep.txt.
  std::filesystem::create_directory_symlink(outside.path, cache / "link");
  std::ofstream(versioned / "sibling.txt") << "s";

  const char* old = std::getenv("XDG_CACHE_HOME");
  // Copied before setenv, which may invalidate the text that getenv returned. From here on, old
  // serves only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", home.path.c_str(), 1);
  vmo_seg_delete_cache_dir();
  // A variable that was not set before is removed again, since an empty value is not the same as
  // none.
  if (old) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");

  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_TRUE(std::filesystem::exists(outside.path / "keep.txt"));  // the link went, not its target
  EXPECT_TRUE(std::filesystem::exists(versioned / "sibling.txt"));
}

TEST(SegInfo, CacheFolderRemovalRefusesOtherFolders) {
  segtest::ScratchDir dir;
  std::filesystem::create_directories(dir.path / "other");
  std::filesystem::create_directories(dir.path / "opencl_cache");
  struct Case {
    std::string folder;
    // The value the call must return. A folder is accepted only as an absolute path whose last
    // part is the given name; a trailing slash is tolerated, and a folder that does not exist
    // counts as removed. The path ending in two dots is refused because it leads to the parent.
    bool removed;
  } cases[] = {{"", false},
               {"disabled", false},
               {"relative/opencl_cache", false},
               {"/", false},
               {dir.str("other"), false},
               {dir.str("opencl_cache/.."), false},
               {dir.str("opencl_cache") + "/", true},
               {dir.str("never/opencl_cache"), true}};
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(vmoseg::RemoveCacheFolder(c.folder, "opencl_cache"), c.removed) << c.folder;
    if (!c.removed) {
      // The message quotes the folder just as it was passed in, including the empty one.
      EXPECT_TRUE(log.has(4, "ERROR: Refusing to delete cache folder '" + c.folder + "'")) << c.folder;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path / "other"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "opencl_cache"));
}

TEST(SegInfo, SaveImageWritesTheBufferAndSurvivesBadPaths) {
  segtest::ScratchDir dir;
  Buf img(8, 6, 3);
  // Random content makes swapped channels or shifted rows visible. PNG is lossless, so the picture
  // read back must match exactly.
  cv::randu(img.mat(), cv::Scalar::all(0), cv::Scalar::all(255));
  vmo_seg_save_image(&img.rec, dir.str("out.png").c_str());
  cv::Mat back = cv::imread(dir.str("out.png"), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(cv::norm(back, img.mat(), cv::NORM_INF), 0);

  // Opened after the good save, so it counts the three bad calls only: an unknown extension, a
  // null path and a picture without data. Each must return normally and log one line.
  LogCapture log;
  vmo_seg_save_image(&img.rec, dir.str("out.unknownext").c_str());
  vmo_seg_save_image(&img.rec, nullptr);
  Buf nodata(8, 6, 3);
  // Only the record loses its pointer; the buffer's size fields stay valid, so the null data alone
  // must cause the refusal.
  nodata.rec.data = nullptr;
  vmo_seg_save_image(&nodata.rec, dir.str("nodata.png").c_str());
  EXPECT_EQ(log.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "nodata.png"));
}

TEST(SegInfo, EnableLogWritesIntoTheLogFolder) {
  segtest::ScratchDir state;
  const char* old = std::getenv("XDG_STATE_HOME");
  const std::string saved = old ? old : "";
  // Points the log folder into the scratch folder, so the test writes nothing under the user's own
  // state folder.
  setenv("XDG_STATE_HOME", state.path.c_str(), 1);
  // A folder named like the log in the working folder would be taken as the log's folder.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(state.path);
  vmo_seg_enbale_log();
  std::filesystem::current_path(cwd);
  if (old) setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else unsetenv("XDG_STATE_HOME");
  // These calls give nothing to compare; the test only requires that they return, also for a null
  // argument.
  vmo_seg_print_profile();
  vmo_seg_print_profile_sections();
  vmo_seg_print_detail_profile(nullptr);
  vmo_seg_image_logger_increase();
  vmo_seg_image_logger_decrease();

  EXPECT_EQ(vmo::logapi::CurrentLogFile(), (state.path / "Tessivo" / "logs" / "VmoSeg").string());
  LogCapture log;
  vmo::logapi::Logger probe("VmoSeg");
  // Level 0 is the lowest level used here; the channel named VmoSeg lets it through, while another
  // channel does not.
  VMOLOG(probe, 0, "trace probe");  // the library's own channel logs everything
  EXPECT_TRUE(log.has(0, "trace probe"));
  vmo::logapi::Logger other("SomethingElse");
  EXPECT_FALSE(other.ShouldLog(0));  // other channels from level 1
  // Flushed first so that pending lines are written out before the file is looked for.
  vmo::logapi::Flush();
  EXPECT_TRUE(std::filesystem::exists(vmo::logapi::CurrentLogFile()));

  // Quieter again for whatever runs next in this process.
  vmo::logapi::SetSeverityAll(vmo::logapi::info);
  // The channel was given a level of its own above, so it is set back by name in addition to the
  // general level.
  vmo::logapi::SetSeverityComponent("VmoSeg", vmo::logapi::info);
  vmo::logapi::LogToStdout(vmo::logapi::error);
}
