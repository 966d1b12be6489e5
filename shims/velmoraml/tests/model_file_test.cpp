// Model files: hash and size checks refuse damaged copies with their messages; the reader never
// reads outside the bytes it is given, however they are cut or changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/model_file.h"
#include "engine/sha256.h"
#include "engine/tflite_reader.h"
#include "lucivor.h"
#include "test_support.h"

namespace vmo::ml {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters because the tests write over an existing copy: without it a shortened model
// would keep the tail of the old file.
void writeAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A model folder holding good copies of both models, for damaging one of them.
class ModelFolder : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    // SetUp still clears the folder first, since an earlier process with the same id may have left
    // one behind.
    dir_ = fs::temp_directory_path() / ("velmoraml_models_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const ModelInfo* m : {&GeneralModel(), &LandscapeModel()})
      fs::copy_file(fs::path(test::ModelDir()) / m->fileName, dir_ / m->fileName);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const ModelInfo& m) const { return (dir_ / m.fileName).string(); }
  // Returns the refusal text, or an empty string when the file is accepted. Only ModelError is
  // turned into text; another exception type escapes and fails the test.
  std::string errorOf(const ModelInfo& m) const {
    try {
      ReadCheckedModelFile(path(m), m);
    } catch (const ModelError& e) {
      return e.what();
    }
    return "";
  }

  fs::path dir_;
};

TEST(Sha256, KnownVectors) {
  const std::string abc = "abc";
  EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Null is passed together with length zero, so the hash has to come from the padding alone.
  EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 56 bytes: the length no longer fits the first padding block.
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(two.data()), two.size()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// The baseline for the damage tests: the untouched copies are accepted, so a later refusal comes
// from the damage done to them.
TEST_F(ModelFolder, GenuineFilesPass) {
  EXPECT_EQ(errorOf(GeneralModel()), "");
  EXPECT_EQ(errorOf(LandscapeModel()), "");
}

TEST_F(ModelFolder, DamagedFilesAreRefusedWithTheirMessage) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    const char* message;
  };
  // Flipping one bit with XOR always changes the byte and keeps the size, so that case can only be
  // noticed from the contents. The other three change the length.
  const Case cases[] = {
      {"truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, "model file is truncated: "},
      {"one byte changed", [](std::vector<uint8_t>& b) { b[b.size() / 3] ^= 0x40; }, "model file is damaged or altered: "},
      {"byte appended", [](std::vector<uint8_t>& b) { b.push_back(0); }, "has SHA-256 "},
      {"emptied", [](std::vector<uint8_t>& b) { b.clear(); }, "model file is truncated: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const ModelInfo* m : {&GeneralModel(), &LandscapeModel()}) {
      std::vector<uint8_t> bytes = readAll(path(*m));
      c.damage(bytes);
      writeAll(path(*m), bytes);
      const std::string error = errorOf(*m);
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      EXPECT_NE(error.find(path(*m)), std::string::npos) << "the message names the file: " << error;
      // Puts the genuine file back so that the next case starts from good bytes and damage does
      // not add up. The target still exists, and copy_file would fail on it without the overwrite
      // option.
      fs::copy_file(fs::path(test::ModelDir()) / m->fileName, path(*m), fs::copy_options::overwrite_existing);
    }
  }
}

TEST_F(ModelFolder, MissingFileIsNamed) {
  fs::remove(path(LandscapeModel()));
  EXPECT_EQ(errorOf(LandscapeModel()), "model file not found: " + path(LandscapeModel()));
}

TEST_F(ModelFolder, EngineRefusesADamagedModelAtCreation) {
  // Only the landscape copy is cut; the general one in the same folder stays good, so the message
  // must name the landscape file.
  std::vector<uint8_t> bytes = readAll(path(LandscapeModel()));
  bytes.resize(1000);
  writeAll(path(LandscapeModel()), bytes);
  const std::map<std::string, std::string> options{{"model_dir", dir_.string()}};
  try {
    Lucivor engine(640, 480, &options);
    FAIL() << "a truncated model was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("model file is truncated: " + path(LandscapeModel())), std::string::npos) << e.what();
  }
}

TEST(TfliteReader, ReadsBothModels) {
  struct Case {
    const ModelInfo& model;
    int height, width;
  };
  // Shapes are ordered batch, height, width, channels, so the landscape model's 256x144 picture
  // appears as {1, 144, 256, 3}.
  for (const Case& c : {Case{GeneralModel(), 256, 256}, Case{LandscapeModel(), 144, 256}}) {
    const std::vector<uint8_t> bytes = readAll(test::ModelDir() + "/" + c.model.fileName);
    const SegGraph g = ReadTfliteGraph(bytes.data(), bytes.size());
    EXPECT_EQ(g.tensor(g.input).shape, (std::vector<int>{1, c.height, c.width, 3})) << c.model.fileName;
    EXPECT_EQ(g.tensor(g.output).shape, (std::vector<int>{1, c.height, c.width, 1})) << c.model.fileName;
    EXPECT_EQ(g.ops.back().kind, OpKind::Logistic);
    EXPECT_EQ(g.ops[g.ops.size() - 2].kind, OpKind::TransposeConvBias);
  }
}

// Whatever the damage, the reader either refuses with ModelError or returns a graph that
// passed validation; the sanitizer builds catch any read outside the buffer.
TEST(TfliteReader, CutOrChangedBytesNeverReadOutside) {
  // The size check below also protects the position range: for an empty vector, size() - 1 would
  // wrap round to a huge number.
  const std::vector<uint8_t> good = readAll(test::ModelDir() + "/" + GeneralModel().fileName);
  ASSERT_GT(good.size(), 1000u);
  auto parse = [](const std::vector<uint8_t>& bytes) {
    // An exact-size heap copy, so reading one byte past the end is caught.
    auto copy = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    try {
      ReadTfliteGraph(copy.get(), bytes.size());
    } catch (const ModelError&) {
    }
  };
  // The step is odd, so successive cuts at 0, 997, 1994 and 2991 leave remainders 0, 1, 2 and 3
  // modulo four and split fields at differing places. The next loop tries every length below 64.
  for (size_t len = 0; len < good.size(); len += 997) parse(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(len)));
  for (size_t len = 0; len < 64; ++len) parse(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(len)));

  std::mt19937 rng(12);
  std::uniform_int_distribution<size_t> pos(0, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  // The structure (offsets, vtables, counts) sits mostly at both ends of the file.
  std::uniform_int_distribution<size_t> head(0, 4095);
  for (int i = 0; i < 600; ++i) {
    std::vector<uint8_t> bad = good;
    // Takes turns between the whole file, its first 4096 bytes and its last 4096, 200 rounds each.
    // In the last form a draw of 0 picks the final byte.
    const size_t p = i % 3 == 0 ? pos(rng) : i % 3 == 1 ? head(rng) : good.size() - 1 - head(rng);
    // The drawn value can equal the old one, which leaves a good file; parse accepts that outcome
    // too.
    bad[p] = static_cast<uint8_t>(byte(rng));
    parse(bad);
  }
  std::vector<uint8_t> badId = good;
  // In a FlatBuffers file the identifier follows the four-byte root offset, so index 4 is its
  // first letter. Here refusal is required, while the random changes above may also be accepted.
  badId[4] = 'X';
  EXPECT_THROW(ReadTfliteGraph(badId.data(), badId.size()), ModelError);
  EXPECT_THROW(ReadTfliteGraph(nullptr, 0), ModelError);
}

}  // namespace
}  // namespace vmo::ml
