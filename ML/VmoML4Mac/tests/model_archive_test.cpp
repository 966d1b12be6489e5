// Loading from zip archives: where they unpack, what stays afterwards, and what the runner makes
// of an archive the unpacking refuses (its hostile entries are the platform's archive tests).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>

#include "VmoML4Mac/DnnSeg.h"
#include "VmoML4Mac/ModelArchive.h"
#include "fifo_guard.h"
#include "ml_test_support.h"
#include "zip_maker.h"

using namespace vmo::coreml;
using namespace mltest;

namespace model_archive_test {

using archive_test::file;
using archive_test::folder;
using archive_test::makeZip;
namespace fs = std::filesystem;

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

TEST(ModelArchive, KeepAndRemoveAfterLoading) {
  ScratchDir dir;
  const std::string archive = dir.path() + "/models.zip";
  ASSERT_TRUE(makeZip(archive, {folder("seg.mlmodelc/"), file("seg.mlmodelc/model.onnx", segOnnx(), 0640),
                                file("README", "notes")}));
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
    ASSERT_TRUE(makeZip(broken, {file("seg.mlmodelc/model.onnx", "not a model")}));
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
  ASSERT_TRUE(makeZip(archive, {file(name + ".mlmodelc/model.onnx", segOnnx())}));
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

// A model name that is not one path component is refused before anything is read; an archive
// the unpacking refuses fails the set-up with its reason on standard output, also in the
// library's folder when none is given, and leaves the unpack folder as it was.
TEST(ModelArchive, RefusedArchivesFailTheSetUpAndWriteNothing) {
  ScratchDir dir;
  const std::string onnx = segOnnx();
  const std::string name = "seg-refused-" + std::to_string(::getpid());
  struct Case {
    const char* what;
    std::vector<archive_test::MadeEntry> entries;
    std::string modelName;
    std::string printed;  // empty for refused model names, which print nothing
  };
  const Case cases[] = {
      {"model name with a parent", {file("seg.mlmodelc/model.onnx", onnx)}, "../x", ""},
      {"model name with a slash", {file("seg.mlmodelc/model.onnx", onnx)}, "a/seg", ""},
      {"model name dot-dot", {file("seg.mlmodelc/model.onnx", onnx)}, "..", ""},
      {"empty model name", {file("seg.mlmodelc/model.onnx", onnx)}, "", ""},
      {"parent component", {file(name + ".mlmodelc/model.onnx", onnx), file("../evil", "x")}, name,
       "Model archive refused: entry \"../evil\" leaves the unpack folder"},
      {"dot component", {folder("./", 0777), file(name + ".mlmodelc/model.onnx", onnx)}, name,
       "Model archive refused: entry \"./\" has an empty or \".\" path component"},
      {"no model folder", {file("other.mlmodelc/model.onnx", onnx)}, name,
       "Model archive refused: the archive holds no " + name + ".mlmodelc/ folder"},
  };
  const std::string libDir = std::string(TESSIVO_BINARY_DIR) + "/lib";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string caseDir = dir.path() + "/case" + std::to_string(n++);
    fs::create_directories(caseDir + "/unzip/inner");
    fs::permissions(caseDir + "/unzip/inner", fs::perms(0750));
    const std::string archive = caseDir + "/hostile.zip";
    ASSERT_TRUE(makeZip(archive, c.entries));
    const auto before = listing(dir.path());
    const auto innerMode = fs::status(caseDir + "/unzip/inner").permissions();
    DnnSeg runner;
    std::string printed;
    EXPECT_FALSE(initializeFrom(runner, {archive, c.modelName, "seg", false}, caseDir + "/unzip/inner", &printed));
    EXPECT_FALSE(runner.IsReady());
    EXPECT_EQ(listing(dir.path()), before);
    EXPECT_EQ(fs::status(caseDir + "/unzip/inner").permissions(), innerMode);
    if (c.printed.empty()) {
      EXPECT_EQ(printed, "");
      continue;
    }
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    const auto libMode = fs::status(libDir).permissions();
    const auto libBefore = libraryListing(libDir);
    EXPECT_FALSE(initializeFrom(runner, {archive, c.modelName, "seg", false}, ""));
    EXPECT_EQ(fs::status(libDir).permissions(), libMode);
    EXPECT_EQ(libraryListing(libDir), libBefore);
  }
  std::string error;
  EXPECT_FALSE(extractModelArchive(dir.path() + "/absent.zip", dir.path() + "/none", "seg", &error));
  EXPECT_FALSE(fs::exists(dir.path() + "/none"));
}

// Folders the archive gives no owner access (0100, 0500) still unpack into folders their owner can
// list, write and so replace: every later extraction swaps the model folder and removes the
// earlier one, leaving nothing beside it. A folder an earlier unpacking left without that access
// is removed as well.
TEST(ModelArchive, FoldersKeepTheOwnersAccessAndNoScratchFolderStays) {
  ScratchDir dir;
  const std::string archive = dir.path() + "/locked.zip";
  ASSERT_TRUE(makeZip(archive, {folder("seg.mlmodelc/", 0100), folder("seg.mlmodelc/weights/", 0500),
                                file("seg.mlmodelc/weights/w.bin", "w", 0400), file("seg.mlmodelc/model.onnx", segOnnx())}));
  const std::string unzip = dir.path() + "/unzip", modelDir = unzip + "/seg.mlmodelc";
  const std::set<std::string> unpacked = {"seg.mlmodelc", "seg.mlmodelc/model.onnx", "seg.mlmodelc/weights",
                                          "seg.mlmodelc/weights/w.bin"};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 2) {
      // As an earlier unpacking left them.
      ASSERT_EQ(::chmod((modelDir + "/weights").c_str(), 0100), 0);
      ASSERT_EQ(::chmod(modelDir.c_str(), 0500), 0);
    }
    std::string error;
    ASSERT_TRUE(extractModelArchive(archive, unzip, "seg", &error)) << error;
    for (const std::string& folderPath : {modelDir, modelDir + "/weights"}) {
      struct stat st {};
      ASSERT_EQ(::stat(folderPath.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0700, 0700u) << folderPath;
    }
    EXPECT_EQ(listing(unzip), unpacked);
  }
}

// A refusal names the entry whole: a NUL in its name is written escaped, not where the text ends.
TEST(ModelArchive, ARefusalNamesAnEntryWithANulWhole) {
  ScratchDir dir;
  const std::string archive = dir.path() + "/nul.zip";
  const std::string marked = "seg.mlmodelc/nul-Q-name";
  ASSERT_TRUE(makeZip(archive, {file(marked, "x"), file("seg.mlmodelc/model.onnx", "y")}));
  // The zip writer takes C strings: the NUL goes into both copies of the name afterwards.
  std::string bytes;
  {
    std::ifstream in(archive, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  int patched = 0;
  for (std::size_t at = bytes.find(marked); at != std::string::npos; at = bytes.find(marked, at + 1), ++patched)
    bytes[at + marked.find('Q')] = '\0';
  ASSERT_EQ(patched, 2);
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string error;
  EXPECT_FALSE(extractModelArchive(archive, dir.path() + "/unzip", "seg", &error));
  EXPECT_EQ(error, "entry \"seg.mlmodelc/nul-\\x00-name\" holds a NUL byte");
  EXPECT_FALSE(fs::exists(dir.path() + "/unzip/seg.mlmodelc"));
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
// which it unpacks by default changes nothing, and the skipped entries are named in one line.
TEST(ModelArchive, EntriesOutsideTheModelFolderChangeNothing) {
  ScratchDir dir;
  const std::string onnx = segOnnx();
  const std::string evil = "not a library: the next start would fail";
  const std::string name = "seg-entries-" + std::to_string(::getpid());
  const std::string archive = dir.path() + "/lib.zip";
  ASSERT_TRUE(makeZip(archive, {file("libVmoML4Mac.so", evil, 0755), file(name + ".mlmodelc/model.onnx", onnx)}));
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
  // Also when the model folder is then refused: the skipped line comes first.
  const std::string twice = dir.path() + "/twice.zip";
  ASSERT_TRUE(makeZip(twice, {file("notes.txt", evil), file(name + ".mlmodelc/model.onnx", onnx),
                              file(name + ".mlmodelc/model.onnx", onnx)}));
  EXPECT_FALSE(initializeFrom(runner, {twice, name, "seg", false}, dir.path() + "/unzip", &printed));
  EXPECT_NE(printed.find("skipped 1 entries outside " + name + ".mlmodelc/, the first \"notes.txt\"\nModel archive "
                         "refused: entry \"" + name + ".mlmodelc/model.onnx\" appears twice"),
            std::string::npos)
      << printed;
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
    EXPECT_TRUE(archive_test::returnsWithoutAWriter(c.fifo, [&] {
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
  ASSERT_TRUE(makeZip(archive, {folder("seg.mlmodelc/"), file("seg.mlmodelc/model.onnx", segOnnx())}));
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

}  // namespace model_archive_test
