/*
 * Checks where recording settings place their folder and temporary files. Each test runs in a
 * fresh temporary directory, because the settings build their paths from the current directory:
 * Velmora/Recordings below it, with random file names for audio, video and metadata. Construction
 * and loadDefaults() try to create the folder, and a failure is printed while the path stays set.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "RecordSettings.h"

namespace fs = std::filesystem;

namespace {

// `prefix`, four lower-case hexadecimal digits, `suffix` (as au[0-9a-f]{4}\.tmp\.wav).
bool hexName(const fs::path& p, const std::string& prefix, const std::string& suffix) {
  const std::string n = p.filename().string();
  if (n.size() != prefix.size() + 4 + suffix.size()) return false;
  // The size test above keeps these offsets in range: au1a2b.tmp.wav has 2 + 4 + 8 = 14
  // characters.
  if (n.compare(0, prefix.size(), prefix) != 0 || n.compare(prefix.size() + 4, suffix.size(), suffix) != 0)
    return false;
  for (size_t i = prefix.size(); i < prefix.size() + 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(n[i])) || std::isupper(static_cast<unsigned char>(n[i])))
      return false;
  return true;
}

// Runs the test in an empty temporary current directory.
class RecordSettingsTest : public testing::Test {
protected:
  void SetUp() override {
    saved_ = fs::current_path();
    // mkdtemp writes the final name over the six X characters, so it needs a writable array.
    char tmpl[] = "/tmp/recsetXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The process leaves the directory before it is removed, so the next test does not start in a
    // deleted one.
    fs::current_path(saved_);
    fs::remove_all(dir_);
  }
  fs::path saved_, dir_;
};

TEST_F(RecordSettingsTest, MissingParentIsReportedAndThePathKept) {
  testing::internal::CaptureStdout();
  CRecordSettings s;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Something went wrong creating temp dir\n");
  EXPECT_EQ(s.recordingsPath(), dir_ / "Velmora" / "Recordings");
  EXPECT_EQ(CRecordSettings::getNewEncodingPath(), s.recordingsPath());
  EXPECT_FALSE(fs::exists(s.recordingsPath()));

  // Only the last folder level gets created, so loadDefaults() succeeds once the parent Velmora
  // exists.
  fs::create_directory(dir_ / "Velmora");
  testing::internal::CaptureStdout();
  s.loadDefaults();
  s.loadDefaults();  // an existing folder is fine
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::is_directory(s.recordingsPath()));
  EXPECT_EQ(s.encoderSettings().width, 1280);
  ASSERT_NE(s.micSettings(), nullptr);
  EXPECT_EQ(CRecordSettings::getOldEncodingPath().filename(), "DorrantTmp");
}

TEST_F(RecordSettingsTest, TempNamesAreRandomPerCall) {
  testing::internal::CaptureStdout();
  CRecordSettings s;
  testing::internal::GetCapturedStdout();
  s.genTempNames();
  // These are copies, because the second genTempNames() replaces the stored names.
  const fs::path audio = s.audioTempPath(), video = s.videoTempPath(), meta = s.metadataTempPath();
  EXPECT_EQ(audio.parent_path(), s.recordingsPath());
  EXPECT_TRUE(hexName(audio, "au", ".tmp.wav"));
  EXPECT_TRUE(hexName(video, "vd", ".tmp"));
  EXPECT_TRUE(hexName(meta, "md", ".tmp"));
  // 16 bits per name: three equal pairs in a row would be a one-in-2^48 chance.
  s.genTempNames();
  EXPECT_TRUE(audio != s.audioTempPath() || video != s.videoTempPath() || meta != s.metadataTempPath());
  EXPECT_TRUE(hexName(s.audioTempPath(), "au", ".tmp.wav"));
}

}  // namespace
