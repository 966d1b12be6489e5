// Loading from zip archives: where they unpack, what stays afterwards, and hostile archives that
// must write nothing outside the unpack folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <set>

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

struct ArchiveRun {
  std::string archive;
  std::string modelName = "seg";
  const char* outputName = "seg";
  bool deleteUnzipped = true;
};

bool initializeFrom(DnnSeg& runner, const ArchiveRun& run, const std::string& unzipDir) {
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
  testing::internal::GetCapturedStdout();
  return ok;
}

}  // namespace

TEST(ModelArchive, KeepAndRemoveAfterLoading) {
  ScratchDir dir;
  const std::string archive = dir.path() + "/models.zip";
  makeZip(archive, {{"seg.mlmodelc/", "", 040755}, {"seg.mlmodelc/model.onnx", segOnnx(), 0100640}, {"README", "notes"}});
  const std::string unzip = dir.path() + "/unzip";
  const std::string modelDir = unzip + "/seg.mlmodelc";

  {  // Loads and infers; the model folder goes, the other entries stay.
    DnnSeg runner;
    ASSERT_TRUE(initializeFrom(runner, {archive}, unzip));
    EXPECT_FALSE(fs::exists(modelDir));
    EXPECT_TRUE(fs::exists(unzip + "/README"));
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
  const auto before = listing(libDir);
  DnnSeg runner;
  ASSERT_TRUE(initializeFrom(runner, {archive, name}, ""));
  EXPECT_EQ(listing(libDir), before);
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
      {"oversized entry", {{good, onnx}, {"big", "x", 0100644, uint64_t{2} << 30}}, "more than the allowed size"},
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
    // Lying headers are found while writing: only the unpack folder may have changed.
    std::set<std::string> after;
    for (const auto& name : listing(dir.path()))
      if (name.rfind("case" + std::to_string(n - 1) + "/unzip/inner/", 0) != 0) after.insert(name);
    EXPECT_EQ(after, before);
    if (!c.reason.empty()) {
      std::string error;
      EXPECT_FALSE(extractModelArchive(archive, caseDir + "/direct", &error));
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
  // The checks themselves, before anything is written.
  const std::string archive = dir.path() + "/too-many.zip";
  std::vector<ZipEntry> many(kModelArchiveMaxEntries + 1, ZipEntry{"", "x"});
  for (size_t i = 0; i < many.size(); ++i) many[i].name = "f" + std::to_string(i);
  makeZip(archive, many);
  std::string error;
  EXPECT_FALSE(extractModelArchive(archive, dir.path() + "/many", &error));
  EXPECT_EQ(error, "too many entries");
  EXPECT_FALSE(fs::exists(dir.path() + "/many"));
  EXPECT_FALSE(extractModelArchive(dir.path() + "/absent.zip", dir.path() + "/none", &error));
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
  EXPECT_FALSE(extractModelArchive(archive, unzip, &error));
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
