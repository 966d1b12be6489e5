// INI file: reading, writing and the static operations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ini_file.h"

namespace fs = std::filesystem;

namespace {

using Rec = CIniFile::Record;

// Each test writes a text to `file_`, runs the static CIniFile calls on that path and compares the
// records or the bytes. Nothing is kept between calls except the file itself.
class IniFile : public testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vmo_ini_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "t.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps "\r\n" as given. The temporary stream is closed at the end of the statement,
  // so the text is on disk before the next call reads it.
  void Write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  // Returns the exact bytes, including the blank that Save puts before active lines.
  // CIniFile::Content leaves that blank out, so the two are not interchangeable in expectations.
  std::string Read() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::string file_;
};

// Builds a record in field order: comment lines above it, comment mark (a blank when active),
// section, key, value. Without a key it stands for a section header.
Rec R(std::string comments, char commented, std::string section, std::string key = {},
      std::string value = {}) {
  return Rec{std::move(comments), commented, std::move(section), std::move(key), std::move(value)};
}

// Joins all fields into one string, so a failed comparison prints both lists in readable form.
std::string Show(const std::vector<Rec>& recs) {
  std::string s;
  for (const Rec& r : recs)
    s += "{" + r.Comments + "|" + r.Commented + "|" + r.Section + "|" + r.Key + "|" + r.Value + "}";
  return s;
}

struct LoadCase {
  const char* name;
  const char* text;
  std::vector<Rec> records;
};

}  // namespace

TEST_F(IniFile, LoadTable) {
  // A header yields a record with an empty key. Blanks next to '=' belong to the key or the value:
  // "mode = 2" gives "mode " and " 2", so a lookup for "mode" would not be an exact match there.
  const std::vector<LoadCase> cases = {
      {"comment, header, key with blanks around '='",
       "; colours\n[colours]\nmode = 2\n",
       {R("; colours\n", ' ', "colours"), R("", ' ', "colours", "mode ", " 2")}},
      {"carriage returns read like line feeds",
       "; colours\r\n[colours]\r\nmode = 2\r\n",
       {R("; colours\n", ' ', "colours"), R("", ' ', "colours", "mode ", " 2")}},
      {"commented-out header keeps the section current",
       ";[old]\nx=1\n",
       {R("", ';', "old"), R("", ' ', "old", "x", "1")}},
      {"commented-out key", "[s]\n# k=v\n", {R("", ' ', "s"), R("", '#', "s", "k", "v")}},
      {"only comments", "; a\n# b\n\n", {}},
      {"keys before the first header belong to section \"\"",
       "k=v\n[s]\n",
       {R("", ' ', "", "k", "v"), R("", ' ', "s")}},
      {"'[a=b]' is one key record in section 'a=b'", "[a=b]\n", {R("", ' ', "a=b", "a", "b")}},
      {"a stray line without pending comments", "junk\n", {R("", ' ', "")}},
      {"a stray line keeps pending comments for the next record",
       "; c\njunk\n[s]\n",
       {R("; c\n", ' ', "s")}},
      {"blank lines and indentation", "\n  [s]  \n\t k=v \n\n", {R("", ' ', "s"), R("", ' ', "s", "k", "v")}},
      {"value holding '='", "[s]\nk=a=b\n", {R("", ' ', "s"), R("", ' ', "s", "k", "a=b")}},
      {"header text after ']' is dropped", "[s] tail\n", {R("", ' ', "s")}},
  };
  for (const LoadCase& c : cases) {
    Write(c.text);
    std::vector<Rec> got;
    ASSERT_TRUE(CIniFile::Load(file_, got)) << c.name;
    EXPECT_EQ(Show(got), Show(c.records)) << c.name;
  }
}

TEST_F(IniFile, MalformedHeaderFailsCleanly) {
  // A '[' line without ']' is refused, with a problem line, instead of throwing from every call.
  for (const char* text : {"[s]\nk=v\n[broken\n", "[s]\nk=[v\n", ";[\n"}) {
    // The second text has its '[' inside a value and the third in a commented-out line; both are
    // refused like the plain broken header.
    Write(text);
    // A marker record, to show that a failed load does not clear the caller's list.
    std::vector<Rec> list{R("", ' ', "keep")};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CIniFile::Load(file_, list)) << text;
    const std::string out = testing::internal::GetCapturedStdout();
    // The text is matched as it is printed, so this spelling and that of the message must change
    // together.
    EXPECT_NE(out.find("PLATFROM ERROR:"), std::string::npos) << out;
    EXPECT_NE(out.find("t.ini:"), std::string::npos) << out;
    EXPECT_EQ(Show(list), Show({R("", ' ', "keep")})) << "list left untouched";

    // The calls below read the same broken file, so their output is captured too.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CIniFile::SetValue("k", "w", "s", file_));
    EXPECT_FALSE(CIniFile::SectionExists("s", file_));
    EXPECT_EQ(CIniFile::GetValue("k", "s", file_), "");
    EXPECT_EQ(CIniFile::Content(file_), "");
    testing::internal::GetCapturedStdout();
    // SetValue must stop after the failed load. Saving an empty or partial list would destroy the
    // user's file.
    EXPECT_EQ(Read(), text) << "the file is not touched";
  }
}

TEST_F(IniFile, SaveWritesTheCommentMarkFirst) {
  Write("; colours\n[colours]\nmode = 2\n;[old]\nx=1\n");
  std::vector<Rec> recs;
  ASSERT_TRUE(CIniFile::Load(file_, recs));
  ASSERT_TRUE(CIniFile::Save(file_, recs));
  // Each record line starts with its comment mark. For an active record the mark is a blank, hence
  // the indentation; the commented-out header keeps its ';'.
  EXPECT_EQ(Read(), "; colours\n [colours]\n mode = 2\n;[old]\n x=1\n");
  // Reading back trims the leading blanks of keys and trailing blanks of values only.
  std::vector<Rec> again;
  // Loading drops the blank that saving added, so repeated load and save cycles do not push lines
  // further to the right.
  ASSERT_TRUE(CIniFile::Load(file_, again));
  EXPECT_EQ(Show(again), Show({R("; colours\n", ' ', "colours"), R("", ' ', "colours", "mode ", " 2"),
                               R("", ';', "old"), R("", ' ', "old", "x", "1")}));
  EXPECT_EQ(CIniFile::Content(file_), "; colours\n[colours]\nmode = 2\n;[old]\nx=1\n");

  // Comment lines are stored with the record that follows them. With no record after it the
  // comment has no place in the list, and saving leaves an empty file.
  Write("; only\n");
  ASSERT_TRUE(CIniFile::Load(file_, recs));
  // The list still held the records of the first load, so this also shows that Load replaces the
  // content rather than appending to it.
  EXPECT_TRUE(recs.empty());
  ASSERT_TRUE(CIniFile::Save(file_, recs));
  EXPECT_EQ(Read(), "");
}

TEST_F(IniFile, MissingAndUnwritableFiles) {
  const std::string missing = (dir_ / "missing.ini").string();
  std::vector<Rec> list{R("", ' ', "keep")};
  EXPECT_FALSE(CIniFile::Load(missing, list));
  EXPECT_EQ(list.size(), 1u);
  // An unreadable file holds no section and no record.
  EXPECT_FALSE(CIniFile::SectionExists("s", missing));
  EXPECT_FALSE(CIniFile::RecordExists("k", "s", missing));
  // Neither start value is a default, so an overwrite on failure would show.
  int i = 7;
  bool b = true;
  EXPECT_FALSE(CIniFile::getData(&i, "k", "s", missing));
  EXPECT_FALSE(CIniFile::getData(&b, "k", "s", missing));
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(b);
  // All six edits run while the list is built, before the first check. None of them may create the
  // file they were asked to change.
  for (bool result : {CIniFile::SetValue("k", "v", "s", missing), CIniFile::RenameSection("a", "b", missing),
                      CIniFile::DeleteSection("s", missing), CIniFile::AddSection("s", missing),
                      CIniFile::CommentSection(';', "s", missing), CIniFile::Sort(missing, false)})
    EXPECT_FALSE(result);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(CIniFile::Content(missing), "");
  EXPECT_TRUE(CIniFile::GetSectionNames(missing).empty());

  // Missing parent folders are not created.
  EXPECT_FALSE(CIniFile::Save((dir_ / "no" / "such" / "dir.ini").string(), {}));
  // Linux offers this device, where every write fails for lack of space. Other systems skip the
  // check.
  if (fs::exists("/dev/full")) {
    // Opening works, writing does not: the failure must show.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CIniFile::Save("/dev/full", {R("", ' ', "s", "k", "v")}));
    testing::internal::GetCapturedStdout();
  }
  EXPECT_TRUE(CIniFile::Create(file_));
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_EQ(fs::file_size(file_), 0u);
}

TEST_F(IniFile, QueriesAndEdits) {
  Write("; top\n[video]\nmode=2\n;size=10\n[audio]\nrate=48000\n");
  EXPECT_EQ(CIniFile::GetSectionNames(file_), (std::vector<std::string>{"video", "audio"}));
  EXPECT_EQ(CIniFile::GetSections(file_).size(), 2u);
  // Only key records are returned, without the header. The commented-out one is included, with its
  // mark.
  EXPECT_EQ(Show(CIniFile::GetSection("video", file_)),
            Show({R("", ' ', "video", "mode", "2"), R("", ';', "video", "size", "10")}));
  EXPECT_TRUE(CIniFile::SectionExists("audio", file_));
  // Section names are case-sensitive.
  EXPECT_FALSE(CIniFile::SectionExists("Audio", file_));
  EXPECT_TRUE(CIniFile::RecordExists("size", "video", file_));
  EXPECT_FALSE(CIniFile::RecordExists("size", "audio", file_));
  EXPECT_EQ(CIniFile::GetValue("size", "video", file_), "10");  // commented out, still read
  // A missing key gives an empty list, so callers must check before they use front().
  EXPECT_EQ(CIniFile::GetRecord("none", "video", file_).size(), 0u);

  // A new key goes right after its section's header.
  ASSERT_TRUE(CIniFile::SetValue("fps", "30", "video", file_));
  // The whole file is rewritten on an edit, so every active line gains its leading blank, not just
  // the new one.
  EXPECT_EQ(Read(), "; top\n [video]\n fps=30\n mode=2\n;size=10\n [audio]\n rate=48000\n");
  // A commented-out key keeps its mark when it changes.
  ASSERT_TRUE(CIniFile::SetValue("size", "12", "video", file_));
  EXPECT_EQ(CIniFile::GetRecord("size", "video", file_).front().Commented, ';');
  ASSERT_TRUE(CIniFile::UnCommentRecord("size", "video", file_));
  ASSERT_TRUE(CIniFile::CommentRecord(CIniFile::Hash, "mode", "video", file_));
  EXPECT_EQ(CIniFile::Content(file_), "; top\n[video]\nfps=30\n#mode=2\nsize=12\n[audio]\nrate=48000\n");

  // This comment is passed without a line end and the next one with it. Both come out as exactly
  // one line.
  ASSERT_TRUE(CIniFile::SetSectionComments("; sound", "audio", file_));
  ASSERT_TRUE(CIniFile::SetRecordComments("# per second\n", "fps", "video", file_));
  EXPECT_FALSE(CIniFile::SetSectionComments("; x", "none", file_));
  // The mark goes on the header and on every key of the section. The comment line above the header
  // stays as it is.
  ASSERT_TRUE(CIniFile::CommentSection(';', "audio", file_));
  EXPECT_EQ(CIniFile::Content(file_),
            "; top\n[video]\n# per second\nfps=30\n#mode=2\nsize=12\n; sound\n;[audio]\n;rate=48000\n");
  ASSERT_TRUE(CIniFile::UnCommentSection("audio", file_));
  // The keys move along with the header: "rate" is found under the new name.
  ASSERT_TRUE(CIniFile::RenameSection("audio", "sound", file_));
  EXPECT_EQ(CIniFile::GetValue("rate", "sound", file_), "48000");

  const std::string before = Read();
  EXPECT_FALSE(CIniFile::DeleteRecord("none", "video", file_));
  EXPECT_FALSE(CIniFile::CommentRecord(CIniFile::Semicolon, "none", "video", file_));
  EXPECT_EQ(Read(), before) << "nothing written for a missing record";
  ASSERT_TRUE(CIniFile::DeleteRecord("fps", "video", file_));  // with its comment
  EXPECT_EQ(CIniFile::Content(file_), "; top\n[video]\n#mode=2\nsize=12\n; sound\n[sound]\nrate=48000\n");
  // The comment above the header goes too, as it is part of the header's record.
  ASSERT_TRUE(CIniFile::DeleteSection("sound", file_));
  EXPECT_EQ(CIniFile::Content(file_), "; top\n[video]\n#mode=2\nsize=12\n");
  ASSERT_TRUE(CIniFile::AddSection("video", file_));  // no check for an existing one
  EXPECT_EQ(CIniFile::GetSectionNames(file_), (std::vector<std::string>{"video", "video"}));
}

TEST_F(IniFile, SetValueAddsAMissingSection) {
  // The last comment has no record after it, so any edit that rewrites the file loses it. The
  // tests below use that as a sign of a rewrite.
  Write("[a]\nk=v\n; trailing comment\n");
  ASSERT_TRUE(CIniFile::SetValue("mode", "3", "video", file_));
  // The missing section is added at the end, followed by its key.
  EXPECT_EQ(Read(), " [a]\n k=v\n [video]\n mode=3\n");
  // Deleting a missing section still rewrites the file.
  Write("[a]\nk=v\n; trailing\n");
  // The result tells that the file was written, not that a section was found.
  EXPECT_TRUE(CIniFile::DeleteSection("none", file_));
  EXPECT_EQ(Read(), " [a]\n k=v\n");
}

TEST_F(IniFile, Sort) {
  Write("stray=1\n[b]\ny=2\nx=1\n[a]\nq=1\np=2\n");
  ASSERT_TRUE(CIniFile::Sort(file_, false));
  // Sections and their keys are ordered by name: p=2 comes before q=1 although its value is
  // larger. The key ahead of the first header does not appear in the result.
  EXPECT_EQ(CIniFile::Content(file_), "[a]\np=2\nq=1\n[b]\nx=1\ny=2\n");
  // The flag turns the order round for sections and for keys.
  ASSERT_TRUE(CIniFile::Sort(file_, true));
  EXPECT_EQ(CIniFile::Content(file_), "[b]\ny=2\nx=1\n[a]\nq=1\np=2\n");
  Write("k=v\n");
  // A file without any section header is refused and keeps its bytes; a rewrite would have added a
  // leading blank.
  EXPECT_FALSE(CIniFile::Sort(file_, false));
  EXPECT_EQ(Read(), "k=v\n");
}

TEST_F(IniFile, TypedValues) {
  // "t" and "T" are two different keys. The int value has a leading blank and trailing text on
  // purpose.
  Write("[s]\nt=true\nT=True\none=1\nyes=yes\nempty=\nint= -42x\nbig=99999999999\nneg=-1\n"
        "short=70000\nf=2.5e1\nnone=abc\n");
  struct BoolCase {
    const char* key;
    bool want;
  };
  // Only the exact text "true" reads as true. "True", "1" and "yes" read as false, yet the call
  // still succeeds because a value was found.
  for (const BoolCase& c : {BoolCase{"t", true}, {"T", false}, {"one", false}, {"yes", false}}) {
    // Starts with the opposite of the expected value, so a call that writes nothing fails the
    // check.
    bool v = !c.want;
    EXPECT_TRUE(CIniFile::getData(&v, c.key, "s", file_)) << c.key;
    EXPECT_EQ(v, c.want) << c.key;
  }
  std::string s = "old";
  // An empty value counts as no data: the call returns false and the caller's default stays.
  EXPECT_FALSE(CIniFile::getData(&s, "empty", "s", file_));
  EXPECT_EQ(s, "old");
  EXPECT_TRUE(CIniFile::getData(&s, "yes", "s", file_));
  EXPECT_EQ(s, "yes");

  int32_t i = 0;
  EXPECT_TRUE(CIniFile::getData(&i, "int", "s", file_));
  // The leading blank is skipped and reading stops at the 'x'.
  EXPECT_EQ(i, -42);
  // Text without a number gives 0 and still reports success, so a caller cannot tell it from a
  // stored 0.
  EXPECT_TRUE(CIniFile::getData(&i, "none", "s", file_));
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(CIniFile::getData(&i, "big", "s", file_));
  // Too large for 32 bits, so the value is held at 2147483647.
  EXPECT_EQ(i, INT32_MAX);
  uint32_t u = 0;
  EXPECT_TRUE(CIniFile::getData(&u, "neg", "s", file_));
  // -1 wraps round to 4294967295 instead of being refused.
  EXPECT_EQ(u, 0xFFFFFFFFu);
  int16_t h = 0;
  EXPECT_TRUE(CIniFile::getData(&h, "short", "s", file_));
  // 16-bit values are cut, not clamped: 70000 - 65536 = 4464.
  EXPECT_EQ(h, static_cast<int16_t>(70000));
  float f = 0;
  EXPECT_TRUE(CIniFile::getData(&f, "f", "s", file_));
  EXPECT_FLOAT_EQ(f, 25.0f);
  EXPECT_FALSE(CIniFile::getData(&f, "missing", "s", file_));
  EXPECT_FALSE(CIniFile::getData(&f, "f", "other", file_));
  // A null target is refused even though the key exists.
  EXPECT_FALSE(CIniFile::getData(static_cast<float*>(nullptr), "f", "s", file_));

  // Section "n" does not exist yet; the first call adds it.
  EXPECT_TRUE(CIniFile::setData("half", 0.5f, "n", file_));
  EXPECT_TRUE(CIniFile::setData("ten_million", 1e7f, "n", file_));
  EXPECT_TRUE(CIniFile::setData("tenth", 0.1f, "n", file_));
  EXPECT_TRUE(CIniFile::setData("off", false, "n", file_));
  EXPECT_TRUE(CIniFile::setData("i", int32_t{-3}, "n", file_));
  // Above INT32_MAX, so formatting it as a signed number would show as -294967296.
  EXPECT_TRUE(CIniFile::setData("u", uint32_t{4000000000u}, "n", file_));
  EXPECT_TRUE(CIniFile::setData("h", int16_t{-7}, "n", file_));
  // Floats are written in short form: 0.1f as "0.1" rather than its nearest exact digits, and 1e7
  // with an exponent. Other programs that read the file must accept both forms.
  const std::vector<std::pair<const char*, const char*>> written = {
      {"half", "0.5"}, {"ten_million", "1e+07"}, {"tenth", "0.1"}, {"off", "false"},
      {"i", "-3"},     {"u", "4000000000"},      {"h", "-7"}};
  for (const auto& [key, text] : written) EXPECT_EQ(CIniFile::GetValue(key, "n", file_), text) << key;
  // setData reports success even where SetValue cannot write.
  EXPECT_TRUE(CIniFile::setData("k", true, "s", (dir_ / "missing.ini").string()));
}

TEST(IniFileHelpers, InStrArray) {
  const char* words[] = {"one", "two", "three"};
  EXPECT_TRUE(CIniFile::inStr_array("two", words, 3));
  // The count limits the search: with 2, the third word is never reached.
  EXPECT_FALSE(CIniFile::inStr_array("three", words, 2));
  EXPECT_FALSE(CIniFile::inStr_array("Two", words, 3));
  // A null search text gives false and is not compared with the words.
  EXPECT_FALSE(CIniFile::inStr_array(nullptr, words, 3));
}
