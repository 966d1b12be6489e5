// The checked unpacking over both formats: what an archive may unpack and how it lands, and
// hostile archives, which must leave the target and everything beside it as they were. Cases run
// under the two sets of rules the callers give: a model folder picked out of an archive's entries
// ("seg.mlmodelc" beside an unpack folder's other files), and a whole install tree as tar writes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "archive/archive_unpack.h"
#include "fifo_guard.h"
#include "zip_maker.h"

namespace archive_unpack_test {

using namespace vmo::archive;
using archive_test::EntryKind;
using archive_test::file;
using archive_test::folder;
using archive_test::link;
using archive_test::MadeEntry;
using archive_test::tarXzOf;
using archive_test::makeZip;
using archive_test::special;
using archive_test::tarHeaderOnly;
using archive_test::xzOf;
namespace fs = std::filesystem;

enum class Format { zip, tarXz };
enum class Rules { modelFolder, installTree };
constexpr Format kFormats[] = {Format::zip, Format::tarXz};

const char* formatName(Format f) { return f == Format::zip ? "zip" : "tar.xz"; }

// The runner's rules: the model folder out of a zip, with its caps.
UnpackRules modelFolderRules() {
  UnpackRules rules;
  rules.subtree = "seg.mlmodelc";
  rules.maxEntries = 4096;
  rules.maxUnpackedBytes = uint64_t{1} << 30;
  rules.maxEntryBytes = uint64_t{1} << 30;
  rules.maxRatio = 200;
  rules.ratioFloorBytes = uint64_t{4} << 20;
  rules.folderName = "unpack folder";
  rules.tooManyEntries = "too many entries";
  rules.tooLarge = "the archive unpacks to more than the allowed size (1073741824 bytes)";
  return rules;
}

// The installer's rules: a whole tree with inward links, folders the owner can replace.
UnpackRules installTreeRules() {
  UnpackRules rules;
  rules.dotSlashNamesRoot = true;
  rules.inwardLinks = true;
  rules.maxEntries = 65536;
  rules.maxUnpackedBytes = uint64_t{4} << 30;
  rules.newFolderMode = 0700;
  rules.folderName = "install folder";
  rules.tooManyEntries = "the package holds too many entries";
  rules.tooLarge = "the package unpacks to more than 4294967296 bytes";
  return rules;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "archive-unpack-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry under `root`: a file's bytes, a link's target, a folder's mode.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> state;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root).string();
    if (e.is_symlink()) state[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) state[name] = readText(e.path().string());
    else state[name] = "folder " + std::to_string(int(fs::status(e.path()).permissions()));
  }
  state["."] = "folder " + std::to_string(int(fs::status(root).permissions()));
  return state;
}

// Bytes that deflate hardly shrinks.
std::string incompressible(size_t n) {
  std::string data(n, '\0');
  uint32_t x = 12345;
  for (char& c : data) c = char((x = x * 1664525u + 1013904223u) >> 24);
  return data;
}

// Sets the central-directory compressed size of the zip's entry `index` to `value`.
void lieAboutCompressedSize(const std::string& path, int index, uint32_t value) {
  std::string bytes = readText(path);
  size_t at = 0;
  for (int i = 0; i <= index; ++i) {
    at = bytes.find("PK\x01\x02", i ? at + 1 : 0);
    ASSERT_NE(at, std::string::npos);
  }
  for (int k = 0; k < 4; ++k) bytes[at + 20 + k] = char((value >> (8 * k)) & 0xff);
  writeText(path, bytes);
}

// An archive made of entries in one format, open for reading; the zip is written to `dir`.
struct MadeArchive {
  std::string bytes;  // a .tar.xz's bytes, read from memory
  std::string path;   // a zip's file
  std::unique_ptr<EntryReader> reader;
  std::string error;
};

// `edit` may change the zip file before it is read.
MadeArchive openMade(Format format, const std::vector<MadeEntry>& entries, const std::string& dir,
                     const std::function<void(const std::string&)>& edit = nullptr) {
  MadeArchive made;
  if (format == Format::zip) {
    made.path = dir + "/archive.zip";
    fs::remove(made.path);
    EXPECT_TRUE(makeZip(made.path, entries));
    if (edit) edit(made.path);
    made.reader = openZipFile(made.path, "the archive " + made.path, &made.error);
  } else {
    made.bytes = tarXzOf(entries, 0);
    made.reader = openTarXz(made.bytes.data(), made.bytes.size(), "the package", &made.error);
  }
  return made;
}

struct Outcome {
  bool unpacked = false;
  std::string error;
  UnpackReport report;
};

// Unpacks beside "<folder>/<name>" with the callers' swap: the model folder moved into place or
// swapped (its folder made when missing), the install tree exchanged in one step.
Outcome unpackMade(MadeArchive& made, Rules rules, const std::string& folder, const std::string& name) {
  Outcome out;
  if (!made.reader) {
    out.error = made.error;
    return out;
  }
  SwapRules swap;
  if (rules == Rules::modelFolder) {
    swap.scratchTag = ".unpack-";
    swap.makeFolder = true;
    swap.cannotMakeScratch = "cannot make a folder in " + folder;
    swap.cannotMoveIn = "cannot move the model folder to " + folder + "/" + name;
    swap.cannotReplace = "cannot replace " + folder + "/" + name;
  } else {
    swap.scratchTag = ".update-";
    swap.exchangeOnly = true;
    swap.cannotMakeScratch = "cannot make a folder beside " + folder + "/" + name;
    swap.cannotReplace = "cannot swap the new tree in";
  }
  const UnpackRules set = rules == Rules::modelFolder ? modelFolderRules() : installTreeRules();
  out.unpacked = unpackBesideThenSwap(*made.reader, folder, name, set, swap, &out.report, &out.error);
  return out;
}

const char* targetName(Rules rules) { return rules == Rules::modelFolder ? "seg.mlmodelc" : "tree"; }

// An earlier unpacked folder at the target, which a refusal must leave as it was.
void makeEarlierTarget(const std::string& folder, Rules rules) {
  const std::string target = folder + "/" + targetName(rules);
  fs::create_directories(target + "/bin");
  writeText(target + "/bin/old", "earlier");
  ::chmod(target.c_str(), 0750);
}

struct HostileCase {
  const char* what;
  Rules rules;
  std::vector<MadeEntry> entries;
  std::string reason;
  // Only where one format can carry the entry: lying zip headers, hard links and link targets
  // (the zip reader gives none: the runner takes no links) in a .tar.xz.
  std::vector<Format> formats = {Format::zip, Format::tarXz};
};

// Refused, whether found from the headers or part-way through writing: the target, its folder and
// whatever lies beside stay as they were, with no fresh folder left behind.
TEST(ArchiveUnpack, HostileEntriesChangeNothing) {
  ScratchDir dir;
  const std::string good = "seg.mlmodelc/model.onnx", weights = "seg.mlmodelc/weights.bin";
  const std::string model = "model bytes", data = incompressible(100000);
  const std::string x = "x";
  const std::vector<Format> zipOnly = {Format::zip}, tarOnly = {Format::tarXz};
  const HostileCase cases[] = {
      {"parent component", Rules::modelFolder, {file(good, model), file("../evil", x)}, "leaves the unpack folder"},
      {"nested parent component", Rules::modelFolder, {file(good, model), file("seg.mlmodelc/../../evil", x)},
       "leaves the unpack folder"},
      {"absolute path", Rules::modelFolder, {file(good, model), file(dir.path() + "/abs", x)}, "leaves the unpack folder"},
      {"symbolic link", Rules::modelFolder, {link("seg.mlmodelc/link", dir.path()), file(good, model)},
       "is not a plain file"},
      {"device entry", Rules::modelFolder, {special("seg.mlmodelc/dev", EntryKind::device), file(good, model)},
       "is not a plain file"},
      {"oversized entry", Rules::modelFolder,
       {file(good, model), {"seg.mlmodelc/big", EntryKind::file, x, {}, 0644, uint64_t{2} << 30}},
       "more than the allowed size", zipOnly},
      {"header smaller than the data", Rules::modelFolder, {{good, EntryKind::file, model, {}, 0644, 10}},
       "fails its checksum", zipOnly},
      {"header larger than the data", Rules::modelFolder, {{good, EntryKind::file, model, {}, 0644, model.size() + 10}},
       "smaller than its header says", zipOnly},
      {"size larger than the data", Rules::modelFolder,
       {file(good, model), {weights, EntryKind::file, data, {}, 0644, data.size() + 10}}, "smaller than its header says",
       zipOnly},
      {"size smaller than the data", Rules::modelFolder,
       {file(good, model), {weights, EntryKind::file, data, {}, 0644, data.size() - 10}}, "fails its checksum", zipOnly},
      {"entry named twice", Rules::modelFolder, {file(good, model), file(good, model)}, "appears twice"},
      {"file where a folder goes", Rules::modelFolder, {file(weights, data), file(weights + "/x", x)},
       "exists and is not a folder"},
      {"a parent step", Rules::installTree, {file("bin/Tessivo", x), file("../x", x)}, "leaves the install folder"},
      {"a parent step inside", Rules::installTree, {file("bin/../../x", x)}, "leaves the install folder"},
      {"an absolute path", Rules::installTree, {file("/tmp/x", x)}, "leaves the install folder"},
      {"an empty component", Rules::installTree, {file("bin//x", x)}, "has an empty or \".\" path component"},
      {"an absolute link", Rules::installTree, {link("bin/sh", "/bin/sh")}, "links outside the install folder", tarOnly},
      {"an outward link", Rules::installTree, {link("bin/up", "../../outside")}, "links outside the install folder",
       tarOnly},
      {"a link climbing after a name", Rules::installTree, {link("bin/up", "lib/../../..")},
       "links outside the install folder", tarOnly},
      {"a write through a link", Rules::installTree, {link("bin", "share"), file("bin/x", x)},
       "exists and is not a folder", tarOnly},
      {"a hard link", Rules::installTree, {file("bin/a", x), link("bin/b", "bin/a", EntryKind::hardlink)},
       "is a hard link", tarOnly},
      {"a FIFO", Rules::installTree, {special("bin/pipe", EntryKind::fifo)}, "is not a file, folder or link"},
      {"a name given twice", Rules::installTree, {file("bin/a", x), file("bin/a", x)}, "appears twice"},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const Format format : c.formats) {
      for (const bool earlier : {false, true}) {
        // The installer replaces only a tree that is there.
        if (!earlier && c.rules == Rules::installTree) continue;
        SCOPED_TRACE(std::string(c.what) + " in a " + formatName(format) + (earlier ? " over an earlier folder" : ""));
        const std::string caseDir = dir.path() + "/case" + std::to_string(n++);
        const std::string folder = caseDir + "/unzip/inner";
        fs::create_directories(folder);
        writeText(folder + "/beside.txt", "mine");
        if (earlier) makeEarlierTarget(folder, c.rules);
        MadeArchive made = openMade(format, c.entries, caseDir);
        const auto before = snapshot(caseDir + "/unzip");
        const Outcome out = unpackMade(made, c.rules, folder, targetName(c.rules));
        EXPECT_FALSE(out.unpacked);
        EXPECT_NE(out.error.find(c.reason), std::string::npos) << out.error;
        EXPECT_EQ(snapshot(caseDir + "/unzip"), before);
        EXPECT_FALSE(fs::exists(dir.path() + "/abs"));
      }
    }
  }
}

// "." and empty path components are refused where "./" is not the tree's own name: "./" named the
// unpack folder itself, which got the entry's mode.
TEST(ArchiveUnpack, DotEntriesLeaveTheUnpackFolderAlone) {
  ScratchDir dir;
  const char* hostile[] = {"./", ".", "seg.mlmodelc/./", "seg.mlmodelc/./model.onnx", "seg.mlmodelc//model.onnx",
                           "./seg.mlmodelc/model.onnx"};
  for (const Format format : kFormats) {
    for (const std::string entry : hostile) {
      SCOPED_TRACE(entry + " in a " + formatName(format));
      const bool isFolder = entry.back() == '/' || entry == ".";
      const std::string unzip = dir.path() + "/unzip";
      fs::create_directories(unzip);
      fs::permissions(unzip, fs::perms(0750));
      MadeArchive made = openMade(
          format, {isFolder ? folder(entry, 0777) : file(entry, "model", 0777), file("seg.mlmodelc/model.onnx", "model")},
          dir.path());
      const auto before = snapshot(unzip);
      const Outcome out = unpackMade(made, Rules::modelFolder, unzip, "seg.mlmodelc");
      EXPECT_FALSE(out.unpacked);
      EXPECT_NE(out.error.find("has an empty or \".\" path component"), std::string::npos) << out.error;
      EXPECT_EQ(snapshot(unzip), before);
    }
  }
}

// The caps refuse; a format that lists its entries ahead (zip) refuses from its headers alone,
// before anything is made, so a zip bomb is never inflated.
TEST(ArchiveUnpack, CapsRefuseBeforeWriting) {
  ScratchDir dir;
  const std::string good = "seg.mlmodelc/model.onnx";
  const std::string model = "model bytes";
  const std::string zeros(8 << 20, '\0');
  const std::string atFloor(uint64_t{4} << 20, '\0');
  const std::string slice = incompressible(3 << 20);  // 600 MiB declared stays within 200:1
  std::vector<MadeEntry> many(4096 + 1, file("", "x"));
  for (size_t i = 0; i < many.size(); ++i) many[i].name = "f" + std::to_string(i);
  struct Case {
    const char* what;
    Rules rules;
    std::vector<MadeEntry> entries;
    std::string reason;
    std::vector<Format> formats = {Format::zip};
    int lyingEntry = -1;  // central-directory compressed size set past the archive's end
  };
  const Case cases[] = {
      {"high-ratio entry", Rules::modelFolder, {file(good, model), file("seg.mlmodelc/zeros.bin", zeros)},
       "\"seg.mlmodelc/zeros.bin\" unpacks to more than 200 times its compressed size"},
      {"high-ratio archive", Rules::modelFolder, {file("seg.mlmodelc/a", atFloor), file("seg.mlmodelc/b", atFloor)},
       "the archive unpacks to more than 200 times its size"},
      {"entry above the entry cap", Rules::modelFolder, {{good, EntryKind::file, model, {}, 0644, (uint64_t{1} << 30) + 1}},
       "more than the allowed size of one entry"},
      {"entries above the total cap", Rules::modelFolder,
       {{"seg.mlmodelc/a", EntryKind::file, slice, {}, 0644, 600ull << 20},
        {"seg.mlmodelc/b", EntryKind::file, slice, {}, 0644, 600ull << 20}},
       "the archive unpacks to more than the allowed size"},
      {"compressed size past the end", Rules::modelFolder, {file(good, model)},
       "more compressed bytes than the archive has left", {Format::zip}, 0},
      {"no model folder", Rules::modelFolder, {file("other.mlmodelc/model.onnx", model)},
       "the archive holds no seg.mlmodelc/ folder", {Format::zip, Format::tarXz}},
      {"too many entries", Rules::modelFolder, many, "too many entries", {Format::zip, Format::tarXz}},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const Format format : c.formats) {
      SCOPED_TRACE(std::string(c.what) + " in a " + formatName(format));
      const std::string caseDir = dir.path() + "/case" + std::to_string(n++);
      fs::create_directories(caseDir);
      MadeArchive made = openMade(format, c.entries, caseDir, [&](const std::string& path) {
        if (c.lyingEntry >= 0) lieAboutCompressedSize(path, c.lyingEntry, 1u << 30);
      });
      const std::string destination = caseDir + "/unzip";
      const Outcome out = unpackMade(made, c.rules, destination, targetName(c.rules));
      EXPECT_FALSE(out.unpacked);
      if (c.reason == "too many entries") {
        EXPECT_EQ(out.error, c.reason);
      }
      EXPECT_NE(out.error.find(c.reason), std::string::npos) << out.error;
      if (format == Format::zip) EXPECT_FALSE(fs::exists(destination));
      else EXPECT_TRUE(fs::is_empty(destination));
    }
  }
}

// Bytes that are no archive, or a cut one, or a header over the cap with no data behind it.
TEST(ArchiveUnpack, DamagedOrForeignBytesAreRefused) {
  ScratchDir dir;
  const std::string cutTar =
      tarXzOf({file("bin/Tessivo", incompressible(200000))}, 0).substr(0, 100000);
  const struct {
    const char* what;
    Format format;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"not an archive", Format::zip, std::string(4096, 'z'), "cannot read the archive"},
      {"not an archive", Format::tarXz, std::string(4096, 'z'), "the package is no .tar.xz"},
      {"a cut archive", Format::tarXz, cutTar, "damaged"},
      // Refused from its header, before any of the 5 GiB is read.
      {"over 4 GiB unpacked", Format::tarXz, xzOf(tarHeaderOnly("bin/huge", std::uint64_t{5} << 30)),
       "unpacks to more than 4294967296 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " in a " + formatName(c.format));
    const std::string folder = dir.path() + "/install";
    makeEarlierTarget(folder, Rules::installTree);
    const auto before = snapshot(folder);
    MadeArchive made;
    if (c.format == Format::zip) {
      made.path = dir.path() + "/foreign.zip";
      writeText(made.path, c.bytes);
      made.reader = openZipFile(made.path, "the archive " + made.path, &made.error);
    } else {
      made.bytes = c.bytes;
      made.reader = openTarXz(made.bytes.data(), made.bytes.size(), "the package", &made.error);
    }
    const Outcome out = unpackMade(made, Rules::installTree, folder, "tree");
    EXPECT_FALSE(out.unpacked);
    EXPECT_NE(out.error.find(c.reason), std::string::npos) << out.error;
    EXPECT_EQ(snapshot(folder), before);
  }
  std::string error;
  EXPECT_FALSE(openZipFile(dir.path() + "/absent.zip", "the archive", &error));
  EXPECT_NE(error.find("cannot open the archive"), std::string::npos) << error;
}

// A FIFO where the archive should be is refused without waiting for a writer.
TEST(ArchiveUnpack, FifoArchiveIsRefusedAtOnce) {
  ScratchDir dir;
  const std::string fifo = dir.path() + "/model.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  EXPECT_TRUE(archive_test::returnsWithoutAWriter(fifo, [&] { EXPECT_FALSE(openZipFile(fifo, "the archive " + fifo, &error)); }));
  EXPECT_NE(error.find("model.zip is not a regular file"), std::string::npos) << error;
}

// A link where the model folder goes is never written through, in either format.
TEST(ArchiveUnpack, WritesNeverFollowAnEarlierLink) {
  for (const Format format : kFormats) {
    SCOPED_TRACE(formatName(format));
    ScratchDir dir;
    const std::string unzip = dir.path() + "/unzip", outside = dir.path() + "/outside";
    fs::create_directories(unzip);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, unzip + "/seg.mlmodelc");
    MadeArchive made = openMade(format, {file("seg.mlmodelc/model.onnx", "model")}, dir.path());
    const Outcome out = unpackMade(made, Rules::modelFolder, unzip, "seg.mlmodelc");
    EXPECT_FALSE(out.unpacked);
    EXPECT_NE(out.error.find("exists and is not a folder"), std::string::npos) << out.error;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(unzip + "/seg.mlmodelc"));
  }
}

// Only "<subtree>/" is ever written: files, a library and a symbolic link beside the model folder
// in the unpack folder stay as they were, and what was skipped is reported.
TEST(ArchiveUnpack, EntriesOutsideTheSubtreeChangeNothing) {
  const std::string evil = "not a library: the next start would fail";
  for (const Format format : kFormats) {
    SCOPED_TRACE(formatName(format));
    ScratchDir dir;
    const std::string unzip = dir.path() + "/unzip", outside = dir.path() + "/outside.txt";
    fs::create_directories(unzip + "/lib");
    writeText(unzip + "/notes.txt", "mine");
    writeText(unzip + "/lib/libOther.so", "\x7f" "ELF mine");
    writeText(outside, "outside");
    fs::create_symlink(outside, unzip + "/link");
    MadeArchive made = openMade(format,
                                {file("notes.txt", evil), file("lib/libOther.so", evil), file("link", evil),
                                 file("seg.mlmodelc.txt", evil), file("seg.mlmodelc/model.onnx", "model")},
                                dir.path());
    auto want = snapshot(unzip);
    const Outcome out = unpackMade(made, Rules::modelFolder, unzip, "seg.mlmodelc");
    ASSERT_TRUE(out.unpacked) << out.error;
    want["seg.mlmodelc"] = "folder 493";  // 0755
    want["seg.mlmodelc/model.onnx"] = "model";
    EXPECT_EQ(snapshot(unzip), want);
    EXPECT_EQ(readText(outside), "outside");
    EXPECT_EQ(out.report.skipped, 4u);
    EXPECT_EQ(out.report.firstSkipped, "notes.txt");
  }
}

// A good archive lands whole with the archive's dates and the permission bits the rules keep, in
// place of an earlier folder, which goes; unpacking again overwrites, also a read-only file.
TEST(ArchiveUnpack, GoodArchivesLandWithTheirDatesAndModes) {
  for (const Format format : kFormats) {
    SCOPED_TRACE(formatName(format));
    ScratchDir dir;
    const std::string unzip = dir.path() + "/unzip", modelDir = unzip + "/seg.mlmodelc";
    for (int round = 0; round < 2; ++round) {
      MadeArchive made = openMade(
          format, {folder("seg.mlmodelc/", 0750), file("seg.mlmodelc/model.onnx", "model", 0640), file("README", "notes")},
          dir.path());
      const Outcome out = unpackMade(made, Rules::modelFolder, unzip, "seg.mlmodelc");
      ASSERT_TRUE(out.unpacked) << out.error;
      EXPECT_EQ(out.report.skipped, 1u);
      struct stat st {};
      ASSERT_EQ(::stat((modelDir + "/model.onnx").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      std::tm t{};
      localtime_r(&st.st_mtime, &t);
      if (format == Format::zip) {
        EXPECT_EQ(t.tm_year + 1900, 2021);
        EXPECT_EQ(t.tm_mon, 5);
        EXPECT_EQ(t.tm_mday, 15);
      } else {
        EXPECT_EQ(st.st_mtime, 1700000000);
      }
      ASSERT_EQ(::stat(modelDir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0750u);
      EXPECT_EQ(snapshot(unzip).size(), 3u);  // ".", the folder and its one file: no fresh folder left
      ::chmod((modelDir + "/model.onnx").c_str(), 0400);
    }
  }
  // A whole tree: "./" is the tree, setuid and other write go, the owner keeps full access to
  // every folder (those the archive does not list are the owner's alone), and links that stay
  // inside are made.
  ScratchDir dir;
  const std::string parent = dir.path() + "/install", root = parent + "/tree";
  makeEarlierTarget(parent, Rules::installTree);
  MadeArchive made = openMade(Format::tarXz,
                              {folder("./", 0500), file("./run", "program", 04777), folder("./data/", 0550),
                               file("./data/a.bin", "a", 0600), link("./data/b.bin", "a.bin"), link("./up", "data"),
                               file("./deep/er/c", "c")},
                              dir.path());
  const Outcome out = unpackMade(made, Rules::installTree, parent, "tree");
  ASSERT_TRUE(out.unpacked) << out.error;
  EXPECT_EQ(snapshot(root), (std::map<std::string, std::string>{{".", "folder 448"},  // 0700
                                                                {"run", "program"},
                                                                {"data", "folder 488"},  // 0750
                                                                {"data/a.bin", "a"},
                                                                {"data/b.bin", "link to a.bin"},
                                                                {"up", "link to data"},
                                                                {"deep", "folder 448"},
                                                                {"deep/er", "folder 448"},
                                                                {"deep/er/c", "c"}}));
  // The earlier tree went with the fresh folder.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(parent), fs::directory_iterator()),
            std::vector<fs::path>{fs::path(root)});
  struct stat st {};
  ASSERT_EQ(::stat((root + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((root + "/data/a.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtime, 1700000000);
  EXPECT_EQ(readText(root + "/up/b.bin"), "a");
}

// The name rule alone, as the installer's manifest reads its lines.
TEST(ArchiveUnpack, EntryPathsFollowTheNameRules) {
  const UnpackRules tree = installTreeRules(), model = modelFolderRules();
  const struct {
    const char* name;
    const UnpackRules& rules;
    std::optional<std::string> path;
  } cases[] = {
      {"./bin/Tessivo", tree, "bin/Tessivo"}, {"./", tree, ""},         {"bin/", tree, "bin"},
      {"bin/../x", tree, std::nullopt},       {"/bin", tree, std::nullopt}, {"a//b", tree, std::nullopt},
      {"seg.mlmodelc/", model, ""},           {"seg.mlmodelc/a/b", model, "a/b"},
      {"README", model, std::nullopt},        {"./seg.mlmodelc/a", model, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(entryPath(c.name, c.rules, nullptr), c.path) << c.name;
}

}  // namespace archive_unpack_test
