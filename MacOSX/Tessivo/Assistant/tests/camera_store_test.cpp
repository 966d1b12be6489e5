// The camera store: device paths, entries written and read back, bad files, failed writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "PropertyList.h"
#include "TQAssistantHelper.h"

namespace fs = std::filesystem;
using Zorvid::Fraction;
using Zorvid::VideoFormat;

namespace {

// Each test runs against its own data folder. The fixture points XDG_DATA_HOME at a new temporary
// directory, so the store path resolves inside it and the user's real store is not touched. The
// process id and the test name in the folder name keep test processes running in parallel apart.
class CameraStore : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zorvid_store_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an earlier run that ended early could carry the
    // same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the same variable. An unset variable is kept apart from an empty one, so TearDown
    // can restore either state.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    ::chmod((dir_ / "Tessivo").c_str(), 0700);
    // Deleting entries needs write permission on their folder, so mode 0700 has to be back before
    // this call in case a test leaves it at 0500.
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk when the
  // caller goes on to load it.
  void writeStore(const std::string& text) { std::ofstream(TQAssistantHelper::storePath()) << text; }
  std::string readStore() {
    std::ifstream in(TQAssistantHelper::storePath());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static VideoFormat bgr(int w, int h, std::vector<Fraction> rates = {Fraction(30, 1)}) {
    return VideoFormat(Zorvid::PixelFormatBGR24, w, h, rates);
  }

  fs::path dir_;
  std::optional<std::string> saved_;
};

// The body goes in without escaping, so callers pass markup and must escape any text themselves.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

}  // namespace

TEST_F(CameraStore, StorePathIsInTheDataFolder) {
  EXPECT_EQ(TQAssistantHelper::storePath(), (dir_ / "Tessivo" / "assistantConfig.plist").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "Tessivo"));
}

// The next number is one above the highest found in the stored and live paths together, and gaps
// are not filled: 1 and 3 give 4, not 2. With no paths at all the first number is 0. The highest
// is not floored at zero, since -5 alone gives -4.
TEST_F(CameraStore, NewDevicePathsFollowTheHighestNumber) {
  struct Case {
    std::vector<std::string> stored;
    std::vector<std::string> live;
    std::string expected;
  };
  const Case cases[] = {
      {{}, {}, "/tessivo/video0"},
      {{"/tessivo/video0", "/tessivo/video1"}, {}, "/tessivo/video2"},
      {{"/tessivo/video7"}, {}, "/tessivo/video8"},
      {{"/tessivo/video"}, {}, "/tessivo/video1"},         // no digits: number 0
      {{"/tessivo/video1", "/tessivo/video3"}, {}, "/tessivo/video4"},
      {{"/tessivo/video 12abc"}, {}, "/tessivo/video13"},  // blanks skipped, stops at the first non-digit
      {{"/tessivo/video-5"}, {}, "/tessivo/video-4"},
      {{"/tessivo/video0"}, {"/tessivo/video4"}, "/tessivo/video5"},  // devices alive but not stored
      {{}, {"/tessivo/video0"}, "/tessivo/video1"},
  };
  for (const auto& c : cases) {
    // Each case needs a store holding only its own paths. Removing a file that does not exist is
    // not an error, which covers the first case.
    fs::remove(TQAssistantHelper::storePath());
    for (const auto& p : c.stored) ASSERT_TRUE(TQAssistantHelper::storeCamera(p, L"x", {bgr(640, 480)}));
    EXPECT_EQ(TQAssistantHelper::createDevicePath(c.live), c.expected) << c.expected;
  }
}

TEST_F(CameraStore, EmptyStore) {
  EXPECT_EQ(TQAssistantHelper::camerasCount(), 0);
  EXPECT_TRUE(TQAssistantHelper::loadCameras().empty());
  EXPECT_FALSE(TQAssistantHelper::cameraExists("/tessivo/video0"));
}

// For each format only the slowest rate survives the trip: 1280x720 goes in with 30/1 and 15/1 and
// comes back with 15/1 alone. The formats themselves keep their order.
TEST_F(CameraStore, EntriesRoundTripWithTheLowestRateOnly) {
  ASSERT_TRUE(TQAssistantHelper::storeCamera("/tessivo/video0", L"Tessivo \U0001F4F7 <&>",
                                             {bgr(1280, 720, {Fraction(30, 1), Fraction(15, 1)}), bgr(640, 480)}));
  ASSERT_TRUE(TQAssistantHelper::storeCamera("/tessivo/video1", L"Other", {VideoFormat(0x12345678, 320, 240, {Fraction(30, 1)})}));
  EXPECT_EQ(TQAssistantHelper::camerasCount(), 2);
  EXPECT_TRUE(TQAssistantHelper::cameraExists("/tessivo/video1"));
  auto devices = TQAssistantHelper::loadCameras();
  ASSERT_EQ(devices.size(), 2u);
  // The entries are matched by path, so the test does not depend on the order in which they load.
  const auto& d0 = devices[0].path == "/tessivo/video0" ? devices[0] : devices[1];
  const auto& d1 = devices[0].path == "/tessivo/video0" ? devices[1] : devices[0];
  EXPECT_EQ(d0.description, L"Tessivo \U0001F4F7 <&>");
  ASSERT_EQ(d0.formats.size(), 2u);
  EXPECT_EQ(d0.formats[0], bgr(1280, 720, {Fraction(15, 1)}));
  EXPECT_EQ(d0.formats[1], bgr(640, 480));
  // An unknown code is stored with an empty name and loads back as code 0.
  ASSERT_EQ(d1.formats.size(), 1u);
  EXPECT_EQ(d1.formats[0].fourcc(), 0u);
  EXPECT_EQ(d1.formats[0].width(), 320);
  EXPECT_NE(readStore().find("<key>format</key>"), std::string::npos);
}

TEST_F(CameraStore, StoringAnExistingPathReplacesOnlyThatEntry) {
  ASSERT_TRUE(TQAssistantHelper::storeCamera("/tessivo/video0", L"A", {bgr(640, 480)}));
  ASSERT_TRUE(TQAssistantHelper::storeCamera("/tessivo/video1", L"B", {bgr(640, 480)}));
  ASSERT_TRUE(TQAssistantHelper::storeCamera("/tessivo/video0", L"C", {bgr(320, 240)}));
  auto devices = TQAssistantHelper::loadCameras();
  ASSERT_EQ(devices.size(), 2u);
  for (const auto& d : devices) {
    if (d.path == "/tessivo/video0") {
      EXPECT_EQ(d.description, L"C");
      EXPECT_EQ(d.formats.at(0).width(), 320);
    } else {
      EXPECT_EQ(d.description, L"B");
    }
  }
}

// The result of removeCamera tells whether the store was written, not whether an entry was found,
// so an absent path still gives true. The comparison is on the whole text, so writing the same
// entries again has to produce identical output.
TEST_F(CameraStore, RemovingAnAbsentPathRewritesUnchanged) {
  ASSERT_TRUE(TQAssistantHelper::storeCamera("/tessivo/video0", L"A", {bgr(640, 480)}));
  const std::string before = readStore();
  EXPECT_TRUE(TQAssistantHelper::removeCamera("/tessivo/video9"));
  EXPECT_EQ(readStore(), before);
  EXPECT_TRUE(TQAssistantHelper::removeCamera("/tessivo/video0"));
  EXPECT_EQ(TQAssistantHelper::camerasCount(), 0);
}

TEST_F(CameraStore, BadFilesReadAsEmptyOrSkipTheirBadParts) {
  struct Case {
    const char* name;
    std::string text;
    // Number of entries that should still load. A bad format inside a good entry costs only that
    // format, while an entry that is not a dictionary is dropped whole.
    size_t devices;
  };
  // The entry itself is well formed, so one device is expected, but its description must not hold
  // the contents of the file that the entity names.
  const std::string entity =
      "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<plist><dict><key>/tessivo/video0</key><dict><key>description</key><string>&x;</string></dict></dict></plist>";
  const Case cases[] = {
      {"not xml", "garbage", 0},
      {"root is an array", plist("<array><string>x</string></array>"), 0},
      {"entry not a dictionary", plist("<dict><key>/tessivo/video0</key><string>x</string></dict>"), 0},
      {"key without value", plist("<dict><key>/tessivo/video0</key></dict>"), 0},
      {"format entries that are not dictionaries skipped",
       plist("<dict><key>/tessivo/video0</key><dict><key>formats</key><array><string>x</string>"
             "<dict><key>format</key><string>BGR24</string><key>width</key><integer>99999999999</integer></dict>"
             "</array></dict></dict>"),
       1},
      {"external entity is not read", entity, 1},
  };
  for (const auto& c : cases) {
    // Opening the stream truncates an existing file or creates a new one, so each case starts
    // clean whether or not the previous load left its file in place.
    writeStore(c.text);
    auto devices = TQAssistantHelper::loadCameras();
    ASSERT_EQ(devices.size(), c.devices) << c.name;
    if (!devices.empty()) {
      EXPECT_EQ(devices[0].description.find(L"root:"), std::wstring::npos) << c.name;
      // 99999999999 is above 2147483647, the largest 32-bit signed value, and is expected to read
      // as 0 rather than be clipped or wrapped.
      for (const auto& f : devices[0].formats) EXPECT_EQ(f.width(), 0) << c.name << ": out-of-range integers read as 0";
    }
  }
  // A file too large to be a store is not read at all.
  writeStore(plist("<dict>" + std::string(Zorvid::PropertyList::kMaxFileBytes, ' ') + "</dict>"));
  EXPECT_EQ(TQAssistantHelper::camerasCount(), 0);
}

TEST_F(CameraStore, UnreadableStoresAreMovedAsideAndNeverOverwritten) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    // False for the FIFO, whose contents cannot be compared: opening it for reading here would
    // block until a writer appeared.
    bool regular;
  };
  const std::string big(5u << 20, ' ');
  const Case cases[] = {
      {"unparsable XML", [](const fs::path& p) { std::ofstream(p) << "<plist><dict><key>/tessivo/video0</key>"; }, true},
      {"raw control character", [](const fs::path& p) {
         std::ofstream(p) << plist("<dict><key>/tessivo/video0</key><dict><key>description</key><string>a\x01b</string></dict></dict>");
       }, true},
      {"root not a dictionary", [](const fs::path& p) { std::ofstream(p) << plist("<array/>"); }, true},
      {"5 MB file", [&](const fs::path& p) { std::ofstream(p) << plist("<dict>" + big + "</dict>"); }, true},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from an empty folder means the file found aside below can only come from this case.
    // The storePath call that follows makes the folder again.
    fs::remove_all(dir_ / "Tessivo");
    const fs::path store = TQAssistantHelper::storePath();
    c.make(store);
    const std::string before = c.regular ? readStore() : std::string();
    // Read without blocking, even on a FIFO; the bad file is moved aside, not lost.
    EXPECT_TRUE(TQAssistantHelper::loadCameras().empty());
    // symlink_status looks at the name itself without opening it or following a link, so it works
    // for the FIFO as well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(store)));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dir_ / "Tessivo"))
      if (e.path().filename().string().rfind("assistantConfig.plist.corrupt-", 0) == 0) aside.push_back(e.path());
    // This has to stop the test on failure, because aside[0] is used below.
    ASSERT_EQ(aside.size(), 1u);
    if (c.regular) {
      std::ifstream in(aside[0]);
      std::stringstream ss;
      ss << in.rdbuf();
      // Comparing inside EXPECT_TRUE keeps a failure from printing both texts, which run to 5 MB
      // in one case.
      EXPECT_TRUE(ss.str() == before);
    }
    // The next write starts a fresh store and leaves the old one where it was put.
    ASSERT_TRUE(TQAssistantHelper::storeCamera("/tessivo/video0", L"A", {bgr(640, 480)}));
    EXPECT_EQ(TQAssistantHelper::camerasCount(), 1);
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside[0])));
  }
}

TEST_F(CameraStore, TextsThatXmlCannotHoldAreRefusedAndTheStoreStaysReadable) {
  // Tab and line feed are among the few characters below 0x20 that XML 1.0 permits, so this text
  // must be stored and come back unchanged.
  ASSERT_TRUE(TQAssistantHelper::storeCamera("/tessivo/video0", L"tab\tand line\nend \u00e9\U0001F600", {bgr(640, 480)}));
  const std::string before = readStore();
  // These hold 0x07, 0x01, 0x1B and U+FFFE, none of which XML 1.0 allows even as a character
  // reference. A real zero could not be tested this way, as it would end the wide string early.
  for (const wchar_t* text : {L"bell\a", L"nul\x0001x", L"esc\x1b[31m", L"\xfffe"})
    EXPECT_FALSE(TQAssistantHelper::storeCamera("/tessivo/video1", text, {bgr(640, 480)})) << "refused";
  EXPECT_FALSE(TQAssistantHelper::storeCamera(std::string("/tessivo/video\x02"), L"A", {bgr(640, 480)})) << "keys too";
  EXPECT_EQ(readStore(), before);
  auto devices = TQAssistantHelper::loadCameras();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].description, L"tab\tand line\nend \u00e9\U0001F600");
  struct Case {
    std::string text;
    bool ok;
  };
  // The refused byte strings are a two-byte sequence cut short, an overlong form of the slash, the
  // surrogate U+D800, U+FFFE, and a text with a zero byte. That last one needs its length of 3
  // given, or the string would stop at "a". 0x7F is a control character, yet XML 1.0 permits it.
  const Case cases[] = {{"plain", true},        {"caf\xc3\xa9", true},   {"\xc3", false},         {"\xc0\xaf", false},
                        {"\xed\xa0\x80", false}, {"\xef\xbf\xbe", false}, {std::string("a\0b", 3), false}, {"\x7f", true}};
  for (const auto& c : cases) EXPECT_EQ(Zorvid::PropertyList::isText(c.text), c.ok) << c.text;
}

// Mode 0500 still lets the folder be listed and its files read, but no entry can be created,
// renamed or deleted. The mode of the store file is unchanged, so the expected failures rely on a
// write going through a new file in the folder rather than into the old one.
TEST_F(CameraStore, FailedWriteKeepsThePreviousFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_TRUE(TQAssistantHelper::storeCamera("/tessivo/video0", L"A", {bgr(640, 480)}));
  const std::string before = readStore();
  ::chmod((dir_ / "Tessivo").c_str(), 0500);
  EXPECT_FALSE(TQAssistantHelper::storeCamera("/tessivo/video1", L"B", {bgr(640, 480)}));
  EXPECT_FALSE(TQAssistantHelper::removeCamera("/tessivo/video0"));
  ::chmod((dir_ / "Tessivo").c_str(), 0700);
  EXPECT_EQ(readStore(), before);
  // No temporary file is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "Tessivo")) ++files;
  // The one file left is the store itself.
  EXPECT_EQ(files, 1u);
}

// A plain file sits where the folder should be, so the folder cannot be created. Storing must then
// report false, and counting must give 0.
TEST_F(CameraStore, WriteWhereTheFolderCannotBeMadeFails) {
  fs::remove_all(dir_ / "Tessivo");
  std::ofstream(dir_ / "Tessivo") << "in the way";
  EXPECT_FALSE(TQAssistantHelper::storeCamera("/tessivo/video0", L"A", {bgr(640, 480)}));
  EXPECT_EQ(TQAssistantHelper::camerasCount(), 0);
  fs::remove(dir_ / "Tessivo");
}
