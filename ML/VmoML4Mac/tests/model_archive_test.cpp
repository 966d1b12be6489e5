// Loading from zip archives: where they unpack, what stays afterwards, and hostile archives that
// must leave the unpack folder as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "VmoML4Mac/DnnSeg.h"
#include "VmoML4Mac/ModelArchive.h"
#include "ml_test_support.h"

using namespace vmo::coreml;
using namespace mltest;
namespace fs = std::filesystem;

namespace {

struct ZipEntry {
  std::string name;
  std::string data;
  unsigned mode = 0100644;       // Unix mode in the external attributes
  uint64_t declaredSize = ~0ull;  // stored raw with this uncompressed size when set
};

void makeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_TRUE(zip);
  for (const auto& e : entries) {
    zip_fileinfo info{};
    info.tmz_date = {0, 30, 12, 15, 5, 2021};  // 15 June 2021, 12:30:00
    info.external_fa = uLong(e.mode) << 16;
    const bool raw = e.declaredSize != ~0ull;
    const uLong madeBy = (3u << 8) | 20;  // Unix host, so the mode counts
    ASSERT_EQ(zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      raw ? 0 : Z_DEFLATED, raw ? 0 : Z_DEFAULT_COMPRESSION, raw ? 1 : 0,
                                      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, e.data.data(), unsigned(e.data.size())), ZIP_OK);
    if (raw) {
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size()));
      ASSERT_EQ(zipCloseFileInZipRaw64(zip, e.declaredSize, crc), ZIP_OK);
    } else {
      ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::string segOnnx() {
  const auto bytes = readFile(modelFolder("seg") + "/model.onnx");
  return std::string(bytes.begin(), bytes.end());
}

std::set<std::string> listing(const std::string& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) names.insert(fs::relative(e.path(), root).string());
  return names;
}

// The library's folder is shared with the other test processes running at the same time, whose
// model folders and unpack scratch folders come and go there: only this process's own model
// names and the folder's other entries count.
std::set<std::string> libraryListing(const std::string& libDir) {
  const std::string own = "-" + std::to_string(::getpid()) + ".mlmodelc";
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(libDir)) {
    const std::string top = e.path().filename().string();
    if (top.find(".mlmodelc") != std::string::npos && top.find(own) == std::string::npos) continue;
    names.insert(top);
    if (e.is_directory() && !e.is_symlink())
      for (const auto& sub : fs::recursive_directory_iterator(e.path())) names.insert(fs::relative(sub.path(), libDir).string());
  }
  return names;
}

struct ArchiveRun {
  std::string archive;
  std::string modelName = "seg";
  const char* outputName = "seg";
  bool deleteUnzipped = true;
};

// Sets the central-directory compressed size of the archive's entry `index` to `value`.
void lieAboutCompressedSize(const std::string& path, int index, uint32_t value) {
  auto bytes = readFile(path);
  const std::string signature = "PK\x01\x02";
  size_t at = 0;
  for (int i = 0; i <= index; ++i) {
    at = std::string_view(bytes.data(), bytes.size()).find(signature, i ? at + 1 : 0);
    ASSERT_NE(at, std::string_view::npos);
  }
  for (int k = 0; k < 4; ++k) bytes[at + 20 + k] = char((value >> (8 * k)) & 0xff);
  writeFile(path, bytes.data(), bytes.size());
}

// Bytes that deflate hardly shrinks.
std::string incompressible(size_t n) {
  std::string data(n, '\0');
  uint32_t x = 12345;
  for (char& c : data) c = char((x = x * 1664525u + 1013904223u) >> 24);
  return data;
}

// Every regular file under `root` with its bytes, and every folder with its mode.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> state;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).string();
    if (e.is_symlink()) state[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) state[name] = [&] { auto b = readFile(e.path().string()); return std::string(b.begin(), b.end()); }();
    else state[name] = "folder " + std::to_string(int(fs::status(e.path()).permissions()));
  }
  state["."] = "folder " + std::to_string(int(fs::status(root).permissions()));
  return state;
}

bool initializeFrom(DnnSeg& runner, const ArchiveRun& run, const std::string& unzipDir, std::string* printed) {
  DnnSegInfo info;
  info.modelPath = run.archive.c_str();
  info.modelName = run.modelName.c_str();
  info.inputTensorName = "image";
  info.outputTensorName = run.outputName;
  info.unzipDir = unzipDir.empty() ? nullptr : unzipDir.c_str();
  info.deleteUnzippedModel = run.deleteUnzipped;
  info.useExternalInputBuffer = true;
  testing::internal::CaptureStdout();
  const bool ok = runner.Initialize(&info);
  const std::string text = testing::internal::GetCapturedStdout();
  if (printed) *printed = text;
  return ok;
}

bool initializeFrom(DnnSeg& runner, const ArchiveRun& run, const std::string& unzipDir) {
  return initializeFrom(runner, run, unzipDir, nullptr);
}

// Runs `call`, which must return without anyone opening the FIFO at `fifo` for writing. Should it
// wait on the FIFO instead, the guard opens the writing end after a generous delay, which lets the
// call go on: the test then fails instead of hanging.
bool returnsWithoutAWriter(const std::string& fifo, const std::function<void()>& call) {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false, rescued = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (finished.wait_for(hold, std::chrono::seconds(60), [&] { return done; })) return;
    rescued = true;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  call();
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  finished.notify_one();
  guard.join();
  return !rescued;
}

}  // namespace

TEST(ModelArchive, KeepAndRemoveAfterLoading) {
  ScratchDir dir;
  const std::string archive = dir.path() + "/models.zip";
  makeZip(archive, {{"seg.mlmodelc/", "", 040755}, {"seg.mlmodelc/model.onnx", segOnnx(), 0100640}, {"README", "notes"}});
  const std::string unzip = dir.path() + "/unzip";
  const std::string modelDir = unzip + "/seg.mlmodelc";

  {  // Loads and infers; the model folder goes, and entries outside it were never written.
    DnnSeg runner;
    ASSERT_TRUE(initializeFrom(runner, {archive}, unzip));
    EXPECT_FALSE(fs::exists(modelDir));
    EXPECT_TRUE(fs::is_empty(unzip));
    auto in = ramp();
    std::vector<float> out(kOutCount);
    ASSERT_EQ(runner.Infer(in.data(), 0, out.data()), 0);
    expectNear(out.data(), reference(in));
  }
  {  // Kept when asked; dates and permission bits come from the archive.
    DnnSeg runner;
    ASSERT_TRUE(initializeFrom(runner, {archive, "seg", "seg", false}, unzip));
    ASSERT_TRUE(fs::exists(modelDir + "/model.onnx"));
    struct stat st {};
    ASSERT_EQ(::stat((modelDir + "/model.onnx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::tm t{};
    localtime_r(&st.st_mtime, &t);
    EXPECT_EQ(t.tm_year + 1900, 2021);
    EXPECT_EQ(t.tm_mon, 5);
    EXPECT_EQ(t.tm_mday, 15);
    // Unpacking again overwrites, also a file made read-only in between.
    ::chmod((modelDir + "/model.onnx").c_str(), 0400);
    ASSERT_TRUE(initializeFrom(runner, {archive, "seg", "seg", false}, unzip));
  }
  {  // A null tensor name: the model folder is removed and the set-up fails.
    DnnSeg runner;
    EXPECT_FALSE(initializeFrom(runner, {archive, "seg", nullptr}, unzip));
    EXPECT_FALSE(fs::exists(modelDir));
  }
  {  // A broken model keeps its unpacked folder.
    const std::string broken = dir.path() + "/broken.zip";
    makeZip(broken, {{"seg.mlmodelc/model.onnx", "not a model"}});
    DnnSeg runner;
    EXPECT_FALSE(initializeFrom(runner, {broken}, unzip));
    EXPECT_TRUE(fs::exists(modelDir + "/model.onnx"));
  }
  {  // A plain model folder is never removed.
    DnnSeg runner;
    DnnSegInfo info;
    const std::string folder = modelFolder("seg");
    info.modelPath = folder.c_str();
    info.inputTensorName = "image";
    info.outputTensorName = "seg";
    ASSERT_TRUE(runner.Initialize(&info));
    EXPECT_TRUE(fs::exists(folder + "/model.onnx"));
  }
}

TEST(ModelArchive, UnpacksBesideTheLibraryWithoutUnzipDir) {
  ScratchDir dir;
  const std::string name = "seg-beside-" + std::to_string(::getpid());
  const std::string archive = dir.path() + "/model.zip";
  makeZip(archive, {{name + ".mlmodelc/model.onnx", segOnnx()}});
  const std::string libDir = std::string(TESSIVO_BINARY_DIR) + "/lib";
  ASSERT_TRUE(fs::exists(libDir + "/libVmoML4Mac.so"));
  const auto before = libraryListing(libDir);
  DnnSeg runner;
  ASSERT_TRUE(initializeFrom(runner, {archive, name}, ""));
  EXPECT_EQ(libraryListing(libDir), before);
  // The folder really was unpacked there: kept when asked.
  ASSERT_TRUE(initializeFrom(runner, {archive, name, "seg", false}, ""));
  EXPECT_TRUE(fs::exists(libDir + "/" + name + ".mlmodelc/model.onnx"));
  fs::remove_all(libDir + "/" + name + ".mlmodelc");
}

TEST(ModelArchive, HostileArchivesWriteNothing) {
  ScratchDir dir;
  const std::string onnx = segOnnx();
  const std::string good = "seg.mlmodelc/model.onnx";
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string reason;  // what the unpacking reports; empty for refused model names
    std::string modelName = "seg";
  };
  const Case cases[] = {
      {"parent component", {{good, onnx}, {"../evil", "x"}}, "leaves the unpack folder"},
      {"nested parent component", {{good, onnx}, {"seg.mlmodelc/../../evil", "x"}}, "leaves the unpack folder"},
      {"absolute path", {{good, onnx}, {dir.path() + "/abs", "x"}}, "leaves the unpack folder"},
      {"symbolic link", {{"seg.mlmodelc/link", dir.path(), 0120777}, {good, onnx}}, "is not a plain file"},
      {"device entry", {{"seg.mlmodelc/dev", "", 020644}, {good, onnx}}, "is not a plain file"},
      {"oversized entry", {{good, onnx}, {"seg.mlmodelc/big", "x", 0100644, uint64_t{2} << 30}}, "more than the allowed size"},
      {"header smaller than the data", {{good, onnx, 0100644, 10}}, "fails its checksum"},
      {"header larger than the data", {{good, onnx, 0100644, onnx.size() + 10}}, "smaller than its header says"},
      {"model name with a parent", {{good, onnx}}, "", "../x"},
      {"model name with a slash", {{good, onnx}}, "", "a/seg"},
      {"model name dot-dot", {{good, onnx}}, "", ".."},
      {"empty model name", {{good, onnx}}, "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string caseDir = dir.path() + "/case" + std::to_string(n++);
    fs::create_directories(caseDir + "/unzip/inner");
    const std::string archive = caseDir + "/hostile.zip";
    makeZip(archive, c.entries);
    const auto before = listing(dir.path());
    DnnSeg runner;
    EXPECT_FALSE(initializeFrom(runner, {archive, c.modelName, "seg", false}, caseDir + "/unzip/inner"));
    EXPECT_FALSE(runner.IsReady());
    // Also where lying headers are found only while writing: nothing changed anywhere.
    EXPECT_EQ(listing(dir.path()), before);
    if (!c.reason.empty()) {
      std::string error;
      EXPECT_FALSE(extractModelArchive(archive, caseDir + "/direct", "seg", &error));
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
  // The checks themselves, before anything is written.
  const std::string archive = dir.path() + "/too-many.zip";
  std::vector<ZipEntry> many(kModelArchiveMaxEntries + 1, ZipEntry{"", "x"});
  for (size_t i = 0; i < many.size(); ++i) many[i].name = "f" + std::to_string(i);
  makeZip(archive, many);
  std::string error;
  EXPECT_FALSE(extractModelArchive(archive, dir.path() + "/many", "seg", &error));
  EXPECT_EQ(error, "too many entries");
  EXPECT_FALSE(fs::exists(dir.path() + "/many"));
  EXPECT_FALSE(extractModelArchive(dir.path() + "/absent.zip", dir.path() + "/none", "seg", &error));
}

TEST(ModelArchive, WritesNeverFollowAnEarlierLink) {
  ScratchDir dir;
  const std::string unzip = dir.path() + "/unzip";
  const std::string outside = dir.path() + "/outside";
  fs::create_directories(unzip);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, unzip + "/seg.mlmodelc");
  const std::string archive = dir.path() + "/m.zip";
  makeZip(archive, {{"seg.mlmodelc/model.onnx", segOnnx()}});
  std::string error;
  EXPECT_FALSE(extractModelArchive(archive, unzip, "seg", &error));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(ModelArchive, FolderUnderZipNameNeedsModelName) {
  ScratchDir dir;
  const std::string folder = dir.path() + "/models.zip.d/seg.mlmodelc";
  fs::create_directories(folder);
  fs::copy_file(modelFolder("seg") + "/model.onnx", folder + "/model.onnx");
  DnnSeg runner;
  DnnSegInfo info;
  info.modelPath = folder.c_str();
  info.inputTensorName = "image";
  info.outputTensorName = "seg";
  info.unzipDir = dir.path().c_str();
  EXPECT_FALSE(runner.Initialize(&info));
  // With a name it is taken as an archive, which it is not.
  info.modelName = "seg";
  EXPECT_FALSE(runner.Initialize(&info));
  EXPECT_TRUE(fs::exists(folder + "/model.onnx"));
}

// Only "<modelName>.mlmodelc/" is ever written: an entry naming the runner's own library beside
// which it unpacks by default, or any other file beside the model folder, changes nothing.
TEST(ModelArchive, EntriesOutsideTheModelFolderChangeNothing) {
  ScratchDir dir;
  const std::string onnx = segOnnx();
  const std::string evil = "not a library: the next start would fail";
  {  // Beside the library, with no unpack folder given.
    const std::string name = "seg-entries-" + std::to_string(::getpid());
    const std::string archive = dir.path() + "/lib.zip";
    makeZip(archive, {{"libVmoML4Mac.so", evil, 0100755}, {name + ".mlmodelc/model.onnx", onnx}});
    const std::string libDir = std::string(TESSIVO_BINARY_DIR) + "/lib";
    const auto library = readFile(libDir + "/libVmoML4Mac.so");
    ASSERT_GT(library.size(), evil.size());
    const auto before = libraryListing(libDir);
    DnnSeg runner;
    std::string printed;
    ASSERT_TRUE(initializeFrom(runner, {archive, name}, "", &printed));
    EXPECT_TRUE(readFile(libDir + "/libVmoML4Mac.so") == library);
    EXPECT_EQ(libraryListing(libDir), before);
    EXPECT_NE(printed.find("skipped 1 entries outside " + name + ".mlmodelc/, the first \"libVmoML4Mac.so\""),
              std::string::npos)
        << printed;
  }
  {  // Files, a library and a symbolic link beside the model folder in a given unpack folder.
    const std::string unzip = dir.path() + "/unzip", outside = dir.path() + "/outside.txt";
    fs::create_directories(unzip + "/lib");
    writeFile(unzip + "/notes.txt", "mine", 4);
    writeFile(unzip + "/lib/libOther.so", "\x7f" "ELF mine", 9);
    writeFile(outside, "outside", 7);
    fs::create_symlink(outside, unzip + "/link");
    const std::string archive = dir.path() + "/siblings.zip";
    makeZip(archive, {{"notes.txt", evil},
                      {"lib/libOther.so", evil},
                      {"link", evil},
                      {"seg.mlmodelc.txt", evil},
                      {"seg.mlmodelc/model.onnx", onnx}});
    auto want = snapshot(unzip);
    DnnSeg runner;
    std::string printed;
    ASSERT_TRUE(initializeFrom(runner, {archive, "seg", "seg", false}, unzip, &printed));
    want["seg.mlmodelc"] = "folder 493";  // 0755
    want["seg.mlmodelc/model.onnx"] = onnx;
    EXPECT_EQ(snapshot(unzip), want);
    EXPECT_TRUE(readFile(outside) == std::vector<char>({'o', 'u', 't', 's', 'i', 'd', 'e'}));
    EXPECT_NE(printed.find("skipped 4 entries"), std::string::npos) << printed;
  }
}

// An archive found wrong only while it is written: the unpack folder stays as it was, an earlier
// unpacked model folder included, with no temporary folder left behind.
TEST(ModelArchive, RefusalPartWayLeavesNothingBehind) {
  ScratchDir dir;
  const std::string onnx = segOnnx();
  const std::string good = "seg.mlmodelc/model.onnx", weights = "seg.mlmodelc/weights.bin";
  const std::string data = incompressible(100000);
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    const char* reason;
  };
  const Case cases[] = {
      {"size larger than the data", {{good, onnx}, {weights, data, 0100644, data.size() + 10}}, "smaller than its header says"},
      {"size smaller than the data", {{good, onnx}, {weights, data, 0100644, data.size() - 10}}, "fails its checksum"},
      {"entry named twice", {{good, onnx}, {good, onnx}}, "appears twice"},
      {"file where a folder goes", {{weights, data}, {weights + "/x", "x"}}, "exists and is not a folder"},
  };
  const std::string earlierArchive = dir.path() + "/earlier.zip";
  makeZip(earlierArchive, {{"seg.mlmodelc/", "", 040750}, {good, onnx, 0100640}});
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = dir.path() + "/case" + std::to_string(n++) + ".zip";
    makeZip(archive, c.entries);
    for (bool withEarlier : {false, true}) {
      const std::string unzip = dir.path() + "/unzip" + std::to_string(n) + (withEarlier ? "-earlier" : "");
      fs::create_directories(unzip);
      DnnSeg runner;
      if (withEarlier) {
        ASSERT_TRUE(initializeFrom(runner, {earlierArchive, "seg", "seg", false}, unzip));
      }
      const auto before = snapshot(unzip);
      std::string printed;
      EXPECT_FALSE(initializeFrom(runner, {archive, "seg", "seg", false}, unzip, &printed));
      EXPECT_NE(printed.find("Model archive refused: "), std::string::npos) << printed;
      EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
      EXPECT_EQ(snapshot(unzip), before);
    }
  }
}

// The caps refuse from the central directory alone, before anything is written; a zip bomb is
// never inflated.
TEST(ModelArchive, CapsRefuseBeforeWriting) {
  ScratchDir dir;
  const std::string onnx = segOnnx();
  const std::string good = "seg.mlmodelc/model.onnx";
  const std::string zeros(8 << 20, '\0');
  const std::string atFloor(kModelArchiveRatioFloorBytes, '\0');
  const std::string slice = incompressible(3 << 20);  // 600 MiB declared stays within 200:1
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string reason;
    int lyingEntry = -1;  // central-directory compressed size set past the archive's end
  };
  const Case cases[] = {
      {"high-ratio entry", {{good, onnx}, {"seg.mlmodelc/zeros.bin", zeros}}, "\"seg.mlmodelc/zeros.bin\" unpacks to more than 200 times its compressed size"},
      {"high-ratio archive", {{"seg.mlmodelc/a", atFloor}, {"seg.mlmodelc/b", atFloor}}, "the archive unpacks to more than 200 times its size"},
      {"entry above the entry cap", {{good, onnx, 0100644, kModelArchiveMaxEntryBytes + 1}}, "more than the allowed size of one entry"},
      {"entries above the total cap",
       {{"seg.mlmodelc/a", slice, 0100644, 600ull << 20}, {"seg.mlmodelc/b", slice, 0100644, 600ull << 20}},
       "the archive unpacks to more than the allowed size"},
      {"compressed size past the end", {{good, onnx}}, "more compressed bytes than the archive has left", 0},
      {"no model folder", {{"other.mlmodelc/model.onnx", onnx}}, "the archive holds no seg.mlmodelc/ folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = dir.path() + "/case" + std::to_string(n) + ".zip";
    makeZip(archive, c.entries);
    if (c.lyingEntry >= 0) lieAboutCompressedSize(archive, c.lyingEntry, 1u << 30);
    const std::string destination = dir.path() + "/unzip" + std::to_string(n++);
    std::string error;
    EXPECT_FALSE(extractModelArchive(archive, destination, "seg", &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(destination));
  }
}

// "." and empty path components are refused: "./" named the unpack folder itself, which got the
// entry's mode. The folder keeps its mode, also the library's folder when none is given.
TEST(ModelArchive, DotEntriesLeaveTheUnpackFolderAlone) {
  ScratchDir dir;
  const std::string onnx = segOnnx();
  const std::string name = "seg-dot-" + std::to_string(::getpid());
  const char* hostile[] = {"./", ".", "seg.mlmodelc/./", "seg.mlmodelc/./model.onnx", "seg.mlmodelc//model.onnx",
                           "./seg.mlmodelc/model.onnx"};
  const std::string libDir = std::string(TESSIVO_BINARY_DIR) + "/lib";
  for (const std::string entry : hostile) {
    SCOPED_TRACE(entry);
    const bool folder = entry.back() == '/' || entry == ".";
    std::string inFolder = entry;
    if (inFolder.rfind("seg.mlmodelc", 0) == 0) inFolder.replace(0, 3, name);
    const std::string archive = dir.path() + "/dot.zip";
    fs::remove(archive);
    makeZip(archive, {{inFolder, folder ? "" : onnx, folder ? 040777u : 0100777u}, {name + ".mlmodelc/model.onnx", onnx}});
    const std::string unzip = dir.path() + "/unzip";
    fs::create_directories(unzip);
    fs::permissions(unzip, fs::perms(0750));
    const auto before = snapshot(unzip);
    const auto libMode = fs::status(libDir).permissions();
    const auto libBefore = libraryListing(libDir);
    DnnSeg runner;
    std::string printed;
    EXPECT_FALSE(initializeFrom(runner, {archive, name, "seg", false}, unzip, &printed));
    EXPECT_NE(printed.find("has an empty or \".\" path component"), std::string::npos) << printed;
    EXPECT_EQ(snapshot(unzip), before);
    EXPECT_FALSE(initializeFrom(runner, {archive, name, "seg", false}, ""));
    EXPECT_EQ(fs::status(libDir).permissions(), libMode);
    EXPECT_EQ(libraryListing(libDir), libBefore);
  }
}

// A FIFO where the model file or the archive should be is refused without waiting for a writer.
TEST(ModelArchive, FifoModelOrArchiveIsRefusedAtOnce) {
  ScratchDir dir;
  const std::string folder = dir.path() + "/fifo.mlmodelc";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder + "/model.onnx").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path() + "/model.zip").c_str(), 0600), 0);
  struct Case {
    std::string fifo, modelPath, reason;
  };
  const Case cases[] = {
      {folder + "/model.onnx", folder, "model.onnx is not a regular file"},
      {dir.path() + "/model.zip", dir.path() + "/model.zip", "model.zip is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modelPath);
    DnnSeg runner;
    DnnSegInfo info;
    info.modelPath = c.modelPath.c_str();
    info.modelName = "seg";
    info.inputTensorName = "image";
    info.outputTensorName = "seg";
    info.unzipDir = dir.path().c_str();
    bool ready = true;
    std::string printed;
    EXPECT_TRUE(returnsWithoutAWriter(c.fifo, [&] {
      testing::internal::CaptureStdout();
      ready = runner.Initialize(&info);
      printed = testing::internal::GetCapturedStdout();
    }));
    EXPECT_FALSE(ready);
    EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
  }
}

// The archive form of a model gives the very masks of its folder form.
TEST(ModelArchive, GoodArchiveGivesTheFolderFormsMasks) {
  ScratchDir dir;
  const std::string archive = dir.path() + "/seg.zip";
  makeZip(archive, {{"seg.mlmodelc/", "", 040755}, {"seg.mlmodelc/model.onnx", segOnnx()}});
  DnnSeg fromArchive, fromFolder;
  ASSERT_TRUE(initializeFrom(fromArchive, {archive}, dir.path() + "/unzip"));
  DnnSegInfo info;
  const std::string folder = modelFolder("seg");
  info.modelPath = folder.c_str();
  info.inputTensorName = "image";
  info.outputTensorName = "seg";
  info.useExternalInputBuffer = true;
  ASSERT_TRUE(fromFolder.Initialize(&info));
  auto in = ramp();
  std::vector<float> inverse(in.size());
  for (size_t i = 0; i < in.size(); ++i) inverse[i] = 1.f - in[i];
  for (auto* input : {&in, &inverse}) {
    std::vector<float> a(kOutCount, -1.f), b(kOutCount, -2.f);
    ASSERT_EQ(fromArchive.Infer(input->data(), 0, a.data()), 0);
    ASSERT_EQ(fromFolder.Infer(input->data(), 0, b.data()), 0);
    EXPECT_EQ(a, b);
  }
}
