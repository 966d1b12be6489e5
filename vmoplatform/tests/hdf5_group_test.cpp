// Hdf5Group: round trips, the stored layout, read-only refusals, and hostile datasets refused unread.
#include <H5Cpp.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "hdf5_test_files.h"
#include "utils/hdf5_group.h"
#include "utils/hdf5_if.h"
#include "utils/het_mem.h"

using h5test::PrintedLines;
using h5test::TempFile;
using vmo::HetMem;
using vmo::Hdf5Group;
using vmo::Hdf5If;

namespace {

// The seed fixes the pixels, so a failing test can be repeated with the same image. The upper
// bound of a uniform integer fill is exclusive, which is why the signed ranges end at 32768 and
// 128, one past the largest value.
HetMem RandomImage(unsigned w, unsigned h, unsigned format, uint64_t seed) {
  HetMem m(w, h, format);
  cv::RNG rng(seed);
  const int depth = m.Mat().depth();
  if (depth == CV_32F)
    rng.fill(m.Mat(), cv::RNG::UNIFORM, -1000.0, 1000.0);
  else if (depth == CV_16S)
    rng.fill(m.Mat(), cv::RNG::UNIFORM, -32768, 32768);
  else if (depth == CV_8S)
    rng.fill(m.Mat(), cv::RNG::UNIFORM, -128, 128);
  else if (depth == CV_32S)
    rng.fill(m.Mat(), cv::RNG::UNIFORM, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  else
    rng.fill(m.Mat(), cv::RNG::UNIFORM, 0, 65536);
  return m;
}

// Compares row by row, since the rows of a view may have other pixels between them. A row is width
// times elemSize bytes, all channels included; floats are compared by their bits, without
// tolerance.
bool SamePixels(const HetMem& a, const HetMem& b) {
  if (a.type() != b.type() || a.width() != b.width() || a.height() != b.height()) return false;
  const size_t row = size_t(a.width()) * a.Mat().elemSize();
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), row) != 0) return false;
  return true;
}

// What the library reports about a stored dataset. dims and chunk list rows first, then columns,
// then channels if there is a third dimension; chunk stays empty for a contiguous dataset.
struct Layout {
  std::vector<hsize_t> dims;
  H5D_layout_t layout;
  std::vector<hsize_t> chunk;
  int deflate = -1;  // level, -1 without the filter
};

Layout ReadLayout(const std::string& path, const std::string& dataset) {
  // Goes straight to the HDF5 library instead of through the class under test, so a mistake shared
  // by its writer and reader would still be seen.
  H5::H5File f(path, H5F_ACC_RDONLY);
  H5::DataSet ds = f.openDataSet(dataset);
  Layout out;
  H5::DataSpace space = ds.getSpace();
  out.dims.resize(space.getSimpleExtentNdims());
  space.getSimpleExtentDims(out.dims.data());
  H5::DSetCreatPropList props = ds.getCreatePlist();
  out.layout = props.getLayout();
  // Chunk dimensions exist only for the chunked layout, so they are not asked for otherwise.
  if (out.layout == H5D_CHUNKED) {
    out.chunk.resize(out.dims.size());
    props.getChunk(static_cast<int>(out.chunk.size()), out.chunk.data());
  }
  for (int i = 0; i < props.getNfilters(); ++i) {
    unsigned flags = 0, config = 0, values[8] = {};
    // On entry the size of `values`, on return the number of values the filter has. Deflate keeps
    // its level in the first one.
    size_t count = 8;
    char name[64];
    if (props.getFilter(i, flags, count, values, sizeof name, name, config) == H5Z_FILTER_DEFLATE)
      out.deflate = static_cast<int>(values[0]);
  }
  return out;
}

// A file made directly with the library, as another tool (or an attacker) would make it.
struct RawFile {
  // Declared before the group, so it is destroyed after it: the group handle closes first, then
  // the file.
  H5::H5File file;
  H5::Group raw;
  explicit RawFile(const std::string& path) : file(path, H5F_ACC_TRUNC) {
    // The skeleton of a recording: the tests later reach the datasets through OpenFrame(0) and
    // Group("RAW").
    file.createGroup("INFO");
    file.createGroup("MESH");
    raw = file.createGroup("FRAME0000").createGroup("RAW");
  }
  // An unwritten chunked dataset: any size costs nothing in the file.
  void Sparse(const std::string& name, const H5::DataType& type, std::vector<hsize_t> dims) {
    H5::DSetCreatPropList props;
    // A chunk may not exceed a fixed extent, so one element per dimension fits any shape.
    std::vector<hsize_t> chunk(dims.size(), 1);
    props.setChunk(static_cast<int>(chunk.size()), chunk.data());
    raw.createDataSet(name, type, H5::DataSpace(static_cast<int>(dims.size()), dims.data()), props);
  }
  void Filled(const std::string& name, const H5::PredType& type, std::vector<hsize_t> dims) {
    hsize_t n = 1;
    for (hsize_t d : dims) n *= d;
    // Eight zero bytes per element are enough for the types used here, whatever their width. A
    // zero dimension gives n = 0 and an empty buffer.
    std::vector<uint64_t> zeros(n);
    raw.createDataSet(name, type, H5::DataSpace(static_cast<int>(dims.size()), dims.data()))
        .write(zeros.data(), type);
  }
};

// The current test's file opened for writing, with the "RAW" group of frame 0 at hand.
struct WrittenFile {
  // Members are destroyed in reverse order: the group, then the file, then the temporary file it
  // lives in.
  TempFile tmp;
  Hdf5If file;
  std::unique_ptr<Hdf5Group> raw;
  explicit WrittenFile(unsigned compression = 9) {
    // EXPECT and not ASSERT, because the fatal macros return from the function and cannot be used
    // in a constructor.
    EXPECT_EQ(file.Open(tmp.str(), Hdf5If::MODE_WRITE, compression), 0);
    EXPECT_EQ(file.OpenFrame(0), 0);
    raw = file.Frame()->Group("RAW");
  }
  // Closes the writer and opens the file again for reading.
  Hdf5Group& Reread(Hdf5If& reader) {
    // The group is released before the file closes, because HDF5 by default keeps a file open
    // while an object in it is open. After this call `raw` is the read-only group; it belongs to
    // this object and depends on `reader`, which the caller must keep alive.
    raw.reset();
    file.Close();
    EXPECT_EQ(reader.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
    EXPECT_EQ(reader.OpenFrame(0), 0);
    raw = reader.Frame()->Group("RAW");
    return *raw;
  }
};

// Format and width make the name, for example "F3_96". The longest pair of 32-bit numbers needs 23
// bytes with the terminator, so 32 are enough.
std::string ImageName(unsigned format, unsigned width) {
  char name[32];
  std::snprintf(name, sizeof name, "F%u_%u", format, width);
  return name;
}

// Any report of the group class.
bool IsGroupReport(const std::string& line) {
  // The line number is masked as N, so edits to the implementation do not break the tests. The
  // rest has to match letter for letter.
  return h5test::WithoutLineNumber(line).starts_with("PLATFROM ERROR: hdf5_group_impl.cpp:N:");
}

}  // namespace

TEST(Hdf5Group, ImagesOfEveryFormatRoundTripInTheirLayout) {
  // The element type each format is stored with, and how many channels the dataset's third
  // dimension holds (1: a rank-2 dataset).
  struct Row {
    unsigned format;
    H5::PredType type;
    hsize_t channels;
  };
  const Row rows[] = {
      {HetMem::FMT_8UC1, H5::PredType::NATIVE_UINT8, 1},   {HetMem::FMT_8SC1, H5::PredType::NATIVE_INT8, 1},
      {HetMem::FMT_8SC4, H5::PredType::NATIVE_INT8, 4},    {HetMem::FMT_8UC3, H5::PredType::NATIVE_UINT8, 3},
      {HetMem::FMT_8UC4, H5::PredType::NATIVE_UINT8, 4},   {HetMem::FMT_8UC4_ONE_BYTE, H5::PredType::NATIVE_UINT32, 1},
      {HetMem::FMT_16SC1, H5::PredType::NATIVE_INT16, 1},  {HetMem::FMT_16SC2, H5::PredType::NATIVE_INT16, 2},
      {HetMem::FMT_16UC1, H5::PredType::NATIVE_UINT16, 1}, {HetMem::FMT_16UC3, H5::PredType::NATIVE_UINT16, 3},
      {HetMem::FMT_16UC4, H5::PredType::NATIVE_UINT16, 4}, {HetMem::FMT_32FC1, H5::PredType::NATIVE_FLOAT, 1},
      {HetMem::FMT_32FC2, H5::PredType::NATIVE_FLOAT, 2},  {HetMem::FMT_32FC3, H5::PredType::NATIVE_FLOAT, 3},
      {HetMem::FMT_32SC1, H5::PredType::NATIVE_INT32, 1},
  };
  // The table must have one row per format: a format added to HetMem without a row here fails the
  // test.
  ASSERT_EQ(std::size(rows), size_t(HetMem::FMT_COUNT));
  // A small contiguous image and one large enough to be chunked and deflated, for every format.
  const unsigned sizes[][2] = {{13, 7}, {96, 64}};

  WrittenFile out;
  std::vector<HetMem> written;
  for (const Row& r : rows)
    for (const auto& s : sizes) {
      // Widths are below 100, so format * 100 + width gives each image its own seed, and a mix-up
      // of two datasets would be noticed.
      written.push_back(RandomImage(s[0], s[1], r.format, r.format * 100 + s[0]));
      ASSERT_EQ(out.raw->WriteImage(ImageName(r.format, s[0]), written.back()), 0);
      // Asked while the file is still open for writing: the dataset must be visible at once, under
      // the type of its format.
      EXPECT_TRUE(out.raw->DataExists(ImageName(r.format, s[0]), r.format));
    }
  Hdf5If reader;
  Hdf5Group& raw = out.Reread(reader);

  size_t i = 0;
  for (const Row& r : rows)
    for (const auto& s : sizes) {
      const std::string name = ImageName(r.format, s[0]);
      SCOPED_TRACE(name);
      HetMem back = raw.ReadImage(name, r.format);
      // The images were stored in the order of the same two loops, so a running index finds the
      // matching one.
      EXPECT_TRUE(SamePixels(back, written[i++]));

      H5::H5File f(out.tmp.str(), H5F_ACC_RDONLY);
      H5::DataSet ds = f.openDataSet("FRAME0000/RAW/" + name);
      // Compares the stored element type exactly, signedness included. FMT_8UC4_ONE_BYTE is the
      // special case: one unsigned 32-bit element per pixel and no third dimension.
      EXPECT_TRUE(ds.getDataType() == r.type);
      const Layout l = ReadLayout(out.tmp.str(), "FRAME0000/RAW/" + name);
      std::vector<hsize_t> dims = {s[1], s[0]};
      if (r.channels != 1) dims.push_back(r.channels);
      EXPECT_EQ(l.dims, dims);
      // The limit counts elements with their channels: 13 * 7 * 4 = 364 stays contiguous, while 96
      // * 64 = 6144 is over 4096 even with one channel.
      EXPECT_EQ(l.layout, uint64_t(s[0]) * s[1] * r.channels > 4096 ? H5D_CHUNKED : H5D_CONTIGUOUS);
    }
}

TEST(Hdf5Group, ChunkDimensionsFollowTheImageSize) {
  struct Case {
    unsigned w, h, format;
    H5D_layout_t layout;
    std::vector<hsize_t> dims, chunk;
    int deflate;
  };
  // At 640 x 480 a chunk is a quarter of each side, 120 x 160. At 1920 x 1080 the width is still
  // quartered to 480, but the chunk has 91 rows and not 270, so there are twelve rows of chunks
  // and the last covers just 79 image rows. 32 * 32 * 3 = 3072 elements stay under the limit, so
  // there are no chunks and no filter.
  const Case cases[] = {
      {640, 480, HetMem::FMT_8UC3, H5D_CHUNKED, {480, 640, 3}, {120, 160, 3}, 9},
      {1920, 1080, HetMem::FMT_8UC3, H5D_CHUNKED, {1080, 1920, 3}, {91, 480, 3}, 9},
      {640, 480, HetMem::FMT_16SC1, H5D_CHUNKED, {480, 640}, {120, 160}, 9},
      {32, 32, HetMem::FMT_8UC3, H5D_CONTIGUOUS, {32, 32, 3}, {}, -1},
  };
  WrittenFile out;
  // The dataset name is width and format. The two 640-wide cases differ in format, so their names
  // do not collide.
  for (const Case& c : cases)
    ASSERT_EQ(out.raw->WriteImage(std::to_string(c.w) + "x" + std::to_string(c.format), RandomImage(c.w, c.h, c.format, 1)),
              0);
  // Group first, then file, so that the file is really closed before ReadLayout opens it on its
  // own.
  out.raw.reset();
  out.file.Close();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Layout l = ReadLayout(out.tmp.str(), "FRAME0000/RAW/" + std::to_string(c.w) + "x" + std::to_string(c.format));
    EXPECT_EQ(l.layout, c.layout);
    EXPECT_EQ(l.dims, c.dims);
    EXPECT_EQ(l.chunk, c.chunk);
    EXPECT_EQ(l.deflate, c.deflate);
  }
}

TEST(Hdf5Group, LevelZeroChunksWithoutDeflate) {
  WrittenFile out(0);
  ASSERT_EQ(out.raw->WriteImage("BGR", RandomImage(640, 480, HetMem::FMT_8UC3, 2)), 0);
  out.raw.reset();
  out.file.Close();
  const Layout l = ReadLayout(out.tmp.str(), "FRAME0000/RAW/BGR");
  EXPECT_EQ(l.chunk, (std::vector<hsize_t>{120, 160, 3}));
  // Level 0 leaves the filter out altogether, so -1 is expected here; a deflate filter with level
  // 0 would read as 0.
  EXPECT_EQ(l.deflate, -1);
}

TEST(Hdf5Group, SubViewIsStoredAsItsOwnPixels) {
  HetMem full = RandomImage(640, 480, HetMem::FMT_8UC3, 3);
  HetMem view = full(320, 240);
  // Makes sure the view really has gaps: its rows use 320 * 3 = 960 bytes and the full image has
  // 1920 per row. A writer that took the view as one packed block would store the wrong pixels.
  ASSERT_FALSE(view.isContinuous());
  WrittenFile out;
  ASSERT_EQ(out.raw->WriteImage("BGR", view), 0);
  // Writing again into the existing dataset of that shape replaces its pixels.
  HetMem second = RandomImage(320, 240, HetMem::FMT_8UC3, 4);
  ASSERT_EQ(out.raw->WriteImage("BGR", second), 0);
  // The view's pixels in "BGR" have been overwritten, so a second dataset keeps them for the
  // comparison below and covers the other write method as well.
  ASSERT_EQ(out.raw->CreateDatasetAndWriteImage("FIRST", view), 0);
  Hdf5If reader;
  Hdf5Group& raw = out.Reread(reader);
  EXPECT_EQ(ReadLayout(out.tmp.str(), "FRAME0000/RAW/FIRST").dims, (std::vector<hsize_t>{240, 320, 3}));
  EXPECT_TRUE(SamePixels(raw.ReadImage("FIRST", HetMem::FMT_8UC3), view.clone()));
  EXPECT_TRUE(SamePixels(raw.ReadImage("BGR", HetMem::FMT_8UC3), second));
}

TEST(Hdf5Group, ImageWritesThatCannotBeStoredAreRefused) {
  WrittenFile out;
  std::vector<std::string> lines = PrintedLines([&] {
    EXPECT_EQ(out.raw->WriteImage("EMPTY", HetMem()), 1);
    EXPECT_EQ(out.raw->CreateDatasetAndWriteImage("EMPTY", HetMem()), 1);
  });
  // Each refusal prints exactly one line, which names the method that refused.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(h5test::WithoutLineNumber(lines[0]), "PLATFROM ERROR: hdf5_group_impl.cpp:N:WriteImage() You are saving an image with a 0 dimension, did you mean to do that?");
  EXPECT_EQ(h5test::WithoutLineNumber(lines[1]), "PLATFROM ERROR: hdf5_group_impl.cpp:N:CreateDatasetAndWriteImage() You are saving an image with a 0 dimension, did you mean to do that?");

  // An existing dataset of another shape is left alone, not overrun.
  HetMem small = RandomImage(32, 32, HetMem::FMT_8UC3, 5);
  ASSERT_EQ(out.raw->WriteImage("BGR", small), 0);
  // Both shapes have rank 3 and the same type, so only the dimensions, 64 x 64 against the stored
  // 32 x 32, can give the mismatch away.
  lines = PrintedLines([&] { EXPECT_EQ(out.raw->WriteImage("BGR", RandomImage(64, 64, HetMem::FMT_8UC3, 6)), 1); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsGroupReport(lines[0])) << lines[0];
  // Too few rows to chunk an image of more than 4096 elements.
  lines = PrintedLines([&] { EXPECT_EQ(out.raw->WriteImage("THIN", RandomImage(5000, 2, HetMem::FMT_8UC1, 7)), 1); });
  // 5000 * 2 = 10000 elements are over the limit, so the contiguous layout is no way out and the
  // write is refused with a single line.
  EXPECT_EQ(lines.size(), 1u);
  // Creating over an existing dataset is the library's refusal.
  EXPECT_THROW(out.raw->CreateDatasetAndWriteImage("BGR", small), H5::Exception);

  Hdf5If reader;
  // Neither the refused write nor the failed creation may have touched the first image.
  EXPECT_TRUE(SamePixels(out.Reread(reader).ReadImage("BGR", HetMem::FMT_8UC3), small));
}

TEST(Hdf5Group, VectorsOfEveryTypeRoundTrip) {
  // The values sit at the edges of their types: 4000000000 does not fit a signed 32-bit integer
  // and 1e300 does not fit a float, so a detour through a narrower type would show.
  const std::vector<uint8_t> u8 = {0, 1, 255};
  const std::vector<uint16_t> u16 = {0, 65535, 7};
  const std::vector<uint32_t> u32 = {4000000000u, 3};
  const std::vector<float> f32 = {1.5f, -2.25f, 3e30f};
  const std::vector<double> f64 = {1e300, -0.1};
  WrittenFile out;
  Hdf5Group& info = *out.file.Info();
  ASSERT_EQ(info.WriteData("U8", u8), 0);
  ASSERT_EQ(info.WriteData("U16", u16), 0);
  ASSERT_EQ(info.WriteData("U32", u32), 0);
  ASSERT_EQ(info.WriteData("F32", f32), 0);
  ASSERT_EQ(info.WriteData("F64", f64), 0);
  ASSERT_EQ(info.WriteData("PAIR", std::vector<float>{1.5f, 2.5f}), 0);
  ASSERT_EQ(info.WriteData("PAIR", std::vector<float>{7.f, 8.f}), 0);  // overwrites
  // Three values do not fit the stored dataset of two. The write is refused with one line, and the
  // later reads still find two values.
  EXPECT_EQ(PrintedLines([&] { EXPECT_EQ(info.WriteData("PAIR", std::vector<float>{1.f, 2.f, 3.f}), 1); }).size(), 1u);

  Hdf5If reader;
  out.Reread(reader);
  Hdf5Group& in = *reader.Info();
  std::vector<uint8_t> r8;
  std::vector<uint16_t> r16;
  std::vector<uint32_t> r32;
  std::vector<float> rf;
  std::vector<double> rd;
  EXPECT_EQ(in.ReadData("U8", r8), 0);
  EXPECT_EQ(in.ReadData("U16", r16), 0);
  EXPECT_EQ(in.ReadData("U32", r32), 0);
  EXPECT_EQ(in.ReadData("F32", rf), 0);
  EXPECT_EQ(in.ReadData("F64", rd), 0);
  EXPECT_EQ(r8, u8);
  EXPECT_EQ(r16, u16);
  EXPECT_EQ(r32, u32);
  EXPECT_EQ(rf, f32);
  EXPECT_EQ(rd, f64);
  // rd still holds the values of "F64", so this also shows that a read replaces the vector. The
  // stored floats are converted to double on the way.
  EXPECT_EQ(in.ReadData("PAIR", rd), 0);
  EXPECT_EQ(rd, (std::vector<double>{7.0, 8.0}));
  // Stored floats read as unsigned integers, as sizes are kept in some recordings.
  EXPECT_EQ(in.ReadData("PAIR", r32), 0);
  EXPECT_EQ(r32, (std::vector<uint32_t>{7, 8}));

  // Element types: 11 and 12 mean float, 16 double, 15 unsigned 32-bit.
  EXPECT_TRUE(in.DataExists("F32", 11));
  EXPECT_TRUE(in.DataExists("F32", 12));
  EXPECT_FALSE(in.DataExists("F64", 11));
  EXPECT_TRUE(in.DataExists("F64", 16));
  EXPECT_TRUE(in.DataExists("U32", 15));
  // Both 0 and 99 match unsigned bytes, although 99 lies beyond the format table.
  EXPECT_TRUE(in.DataExists("U8", 0));
  EXPECT_TRUE(in.DataExists("U8", 99));
  EXPECT_TRUE(in.DataExists("U16", HetMem::FMT_16UC1));
  // Same width, other signedness: that is already a different type.
  EXPECT_FALSE(in.DataExists("U16", HetMem::FMT_16SC1));
  EXPECT_FALSE(in.DataExists("MISSING", 0));
}

TEST(Hdf5Group, StringsOfEveryKindAreRead) {
  TempFile tmp;
  {
    Hdf5If file;
    ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_WRITE, 9), 0);
    ASSERT_EQ(file.Info()->WriteString("CAMERA", "DS5"), 0);
    ASSERT_EQ(file.Info()->WriteString("DEVICE", "first"), 0);
    // The second text is as long as the first, so the existing five-byte dataset can take it; it
    // must replace the old text without adding a dataset.
    ASSERT_EQ(file.Info()->WriteString("DEVICE", "again"), 0);
  }
  {
    // What other tools write: padded strings and several elements.
    H5::H5File f(tmp.str(), H5F_ACC_RDWR);
    H5::Group info = f.openGroup("INFO");
    H5::StrType padded(H5::PredType::C_S1, 8);
    // Null padding fills the unused bytes with zeros, so "KINECT" takes up 8 bytes. The reader has
    // to drop the two zeros at the end.
    padded.setStrpad(H5T_STR_NULLPAD);
    const hsize_t one = 1, two = 2;
    info.createDataSet("PADDED", padded, H5::DataSpace(1, &one)).write("KINECT\0\0", padded);
    H5::StrType four(H5::PredType::C_S1, 4);
    four.setStrpad(H5T_STR_NULLPAD);
    // Two elements of four characters with no terminator between them; the reader is expected to
    // join them into one text.
    info.createDataSet("TWO", four, H5::DataSpace(1, &two)).write("abcdefgh", four);
    // A default DataSpace is scalar: it has rank 0 and still holds one element, so code that looks
    // for a first dimension finds none.
    info.createDataSet("SCALAR", four, H5::DataSpace()).write("wxyz", four);
  }
  const H5::DataType stored = H5::H5File(tmp.str(), H5F_ACC_RDONLY).openDataSet("INFO/CAMERA").getDataType();
  EXPECT_EQ(stored.getClass(), H5T_STRING);
  // "DS5" is stored as a fixed string of exactly three bytes, with no room for a terminator.
  EXPECT_EQ(stored.getSize(), 3u);
  // Two datasets from the class and three made directly. Writing "DEVICE" twice has not produced
  // another one.
  EXPECT_EQ(h5test::Children(tmp.str(), "INFO").size(), 5u);

  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  const struct {
    const char* name;
    const char* text;
  } cases[] = {{"CAMERA", "DS5"}, {"DEVICE", "again"}, {"PADDED", "KINECT"}, {"TWO", "abcdefgh"}, {"SCALAR", "wxyz"}};
  for (const auto& c : cases) {
    // Preset so that a read which appends, or leaves the string alone, would be noticed.
    std::string text = "old";
    EXPECT_EQ(file.Info()->ReadString(c.name, text), 0) << c.name;
    EXPECT_EQ(text, c.text);
  }
}

TEST(Hdf5Group, WritesAreRefusedQuietlyInReadMode) {
  TempFile tmp;
  {
    Hdf5If file;
    ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_WRITE, 9), 0);
    ASSERT_EQ(file.Info()->WriteString("CAMERA", "DS5"), 0);
    ASSERT_EQ(file.Info()->WriteImage("BGR", RandomImage(64, 64, HetMem::FMT_8UC3, 8)), 0);
  }
  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  Hdf5Group& info = *file.Info();
  const HetMem image = RandomImage(64, 64, HetMem::FMT_8UC3, 9);
  // All nine writes must return 1 without printing anything, for new names and existing ones
  // alike.
  EXPECT_TRUE(PrintedLines([&] {
                EXPECT_EQ(info.WriteData("A", std::vector<uint8_t>{1}), 1);
                EXPECT_EQ(info.WriteData("A", std::vector<uint16_t>{1}), 1);
                EXPECT_EQ(info.WriteData("A", std::vector<uint32_t>{1}), 1);
                EXPECT_EQ(info.WriteData("A", std::vector<float>{1}), 1);
                EXPECT_EQ(info.WriteData("A", std::vector<double>{1}), 1);
                EXPECT_EQ(info.WriteString("CAMERA", "DS4"), 1);
                EXPECT_EQ(info.WriteImage("BGR", image), 1);
                EXPECT_EQ(info.WriteImage("NEW", image), 1);
                EXPECT_EQ(info.CreateDatasetAndWriteImage("NEW", image), 1);
              }).empty());
  // Unlike the writes above, asking for a missing group does print a line, and it returns null.
  std::vector<std::string> lines = PrintedLines([&] { EXPECT_EQ(info.Group("NEW"), nullptr); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(h5test::WithoutLineNumber(lines[0]), "PLATFROM ERROR: hdf5_group_impl.cpp:N:Group() Group does not exist, and you do not have write permission");
  EXPECT_FALSE(info.GroupExists("NEW"));
  file.Close();
  // The listing shows that none of the refused calls left a dataset or group behind.
  EXPECT_EQ(h5test::Children(tmp.str(), "INFO"), (std::vector<std::string>{"BGR", "CAMERA"}));
}

TEST(Hdf5Group, SubgroupsAreMadeOnDemandInWriteMode) {
  WrittenFile out;
  // Asking whether a group exists must not create it; the next line does that, because the file is
  // open for writing.
  EXPECT_FALSE(out.file.Info()->GroupExists("CAM0"));
  std::unique_ptr<Hdf5Group> cam = out.file.Info()->Group("CAM0");
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->WriteString("SERIAL_NUMBER", "123"), 0);
  EXPECT_TRUE(out.file.Info()->GroupExists("CAM0"));
  EXPECT_NE(out.file.Info()->CreateGroup("CAM1"), nullptr);
  // CreateGroup insists on a new group and lets the library's exception through, whereas Group
  // opens the one that is there.
  EXPECT_THROW(out.file.Info()->CreateGroup("CAM1"), H5::Exception);
  // A dataset is not a group.
  EXPECT_FALSE(cam->GroupExists("SERIAL_NUMBER"));
}

TEST(Hdf5Group, MissingDatasetsPrintTheirLine) {
  WrittenFile out;
  Hdf5If reader;
  Hdf5Group& raw = out.Reread(reader);
  // Preset values: a failed read must leave the caller's vector and string as they were.
  std::vector<uint8_t> values = {42};
  std::string text = "kept";
  HetMem image;
  const std::vector<std::string> lines = PrintedLines([&] {
    image = raw.ReadImage("BGR", HetMem::FMT_8UC3);
    EXPECT_EQ(raw.ReadData("COUNT", values), 1);
    EXPECT_EQ(raw.ReadString("CAMERA", text), 1);
  });
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(values, std::vector<uint8_t>{42});
  EXPECT_EQ(text, "kept");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(h5test::WithoutLineNumber(lines[0]), "PLATFROM ERROR: hdf5_group_impl.cpp:N:ReadImage() could not find the dataset");
  // ReadData reports under the name of the helper it reads through, not under its own.
  EXPECT_EQ(h5test::WithoutLineNumber(lines[1]), "PLATFROM ERROR: hdf5_group_impl.cpp:N:Hdf5ReadHelper() could not find the dataset");
  EXPECT_EQ(h5test::WithoutLineNumber(lines[2]), "PLATFROM ERROR: hdf5_group_impl.cpp:N:ReadString() could not find the dataset");
}

TEST(Hdf5Group, WrongElementTypeGivesAnEmptyImage) {
  WrittenFile out;
  ASSERT_EQ(out.raw->WriteImage("Z", RandomImage(640, 480, HetMem::FMT_16SC1, 10)), 0);
  Hdf5If reader;
  Hdf5Group& raw = out.Reread(reader);
  // Reading with the right format first shows that the dataset itself is fine, so the refusal
  // below can only come from the type.
  EXPECT_EQ(raw.ReadImage("Z", HetMem::FMT_16SC1).width(), 640);
  HetMem image;
  const std::vector<std::string> lines = PrintedLines([&] { image = raw.ReadImage("Z", HetMem::FMT_16UC1); });
  EXPECT_TRUE(image.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(h5test::WithoutLineNumber(lines[0]), "PLATFROM ERROR: hdf5_group_impl.cpp:N:ReadImage() Incorrect data type");
}

// Each dataset would make a plain read write past the buffer, or allocate without bound.
TEST(Hdf5Group, HostileImageDatasetsAreRefusedUnread) {
  TempFile tmp;
  {
    // The scope closes this file before the class opens it.
    RawFile f(tmp.str());
    // 300 elements are just what a 10 x 10 image of three channels needs, so a check of the total
    // alone would let this through.
    f.Filled("RANK1", H5::PredType::NATIVE_UINT8, {300});
    f.Filled("RANK2_FOR_BGR", H5::PredType::NATIVE_UINT8, {10, 10});
    f.Filled("RANK3_FOR_GRAY", H5::PredType::NATIVE_UINT8, {10, 10, 3});
    // 10 * 10 * 4 = 400 bytes stand against the 300 of a three-channel image, so an unchecked read
    // would run 100 bytes past its buffer.
    f.Filled("FOUR_FOR_BGR", H5::PredType::NATIVE_UINT8, {10, 10, 4});
    f.Filled("THREE_FOR_TWO", H5::PredType::NATIVE_INT16, {10, 10, 3});
    // Read below with number 15, which DataExists takes as unsigned 32-bit but which is one past
    // the last image format: the type matches, yet there is no image to put it in.
    f.Filled("UNSIGNED32", H5::PredType::NATIVE_UINT32, {10, 10});
    f.Filled("ZERO_ROWS", H5::PredType::NATIVE_UINT8, {0, 10, 3});
    // Only one byte of this variable is written, since the memory type given is an 8-bit integer.
    const hsize_t one = 1;
    f.raw.createDataSet("SCALAR", H5::PredType::NATIVE_UINT8, H5::DataSpace()).write(&one, H5::PredType::NATIVE_UINT8);
  }
  const struct {
    const char* name;
    unsigned format;
  } cases[] = {{"RANK1", HetMem::FMT_8UC3},         {"RANK2_FOR_BGR", HetMem::FMT_8UC3},
               {"RANK3_FOR_GRAY", HetMem::FMT_8UC1}, {"FOUR_FOR_BGR", HetMem::FMT_8UC3},
               {"THREE_FOR_TWO", HetMem::FMT_16SC2}, {"ZERO_ROWS", HetMem::FMT_8UC3},
               {"SCALAR", HetMem::FMT_8UC1},        {"UNSIGNED32", 15}};
  Hdf5If file;
  // These datasets are small, so the file itself opens; the refusal has to come from ReadImage,
  // one dataset at a time.
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  ASSERT_EQ(file.OpenFrame(0), 0);
  std::unique_ptr<Hdf5Group> raw = file.Frame()->Group("RAW");
  ASSERT_NE(raw, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh image per case, so that an earlier result cannot stand in for this one.
    HetMem image;
    const std::vector<std::string> lines = PrintedLines([&] { image = raw->ReadImage(c.name, c.format); });
    EXPECT_TRUE(image.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsGroupReport(lines[0])) << lines[0];
  }
}

// Datasets that claim far more than the file stores, or that the reader has no shape for: the whole
// file is refused when it opens.
TEST(Hdf5Group, UnboundedDatasetsRefuseTheFile) {
  // Each entry's name is also its dataset's name, which the message must contain. ABSURD claims 3
  // * 2^40 bytes. WIDE has 2^33 columns, which become 0 when cut to 32 bits. The product in
  // OVERFLOW is 2^80 and wraps to 0 in 64 bits. HUGE_TEXT is 2^20 strings of 2^20 bytes. RANK4
  // holds only 600 bytes and is refused for its shape.
  const struct {
    const char* name;
    std::function<void(RawFile&)> make;
  } cases[] = {
      {"ABSURD", [](RawFile& f) { f.Sparse("ABSURD", H5::PredType::NATIVE_UINT8, {1u << 20, 1u << 20, 3}); }},
      {"WIDE", [](RawFile& f) { f.Sparse("WIDE", H5::PredType::NATIVE_UINT8, {1, hsize_t(1) << 33}); }},
      {"OVERFLOW",
       [](RawFile& f) { f.Sparse("OVERFLOW", H5::PredType::NATIVE_UINT8, {hsize_t(1) << 40, hsize_t(1) << 40}); }},
      {"RANK4", [](RawFile& f) { f.Filled("RANK4", H5::PredType::NATIVE_UINT8, {2, 10, 10, 3}); }},
      {"HUGE_VECTOR", [](RawFile& f) { f.Sparse("HUGE_VECTOR", H5::PredType::NATIVE_UINT8, {hsize_t(1) << 40}); }},
      {"HUGE_TEXT", [](RawFile& f) { f.Sparse("HUGE_TEXT", H5::StrType(H5::PredType::C_S1, 1 << 20), {1 << 20}); }},
      {"VARIABLE_TEXT",
       [](RawFile& f) {
         const hsize_t one = 1;
         H5::StrType variable(H5::PredType::C_S1, H5T_VARIABLE);
         const char* value = "DS5";
         // For a variable-length string the library expects an array of char pointers, so the
         // address of the pointer is passed and not the text.
         f.raw.createDataSet("VARIABLE_TEXT", variable, H5::DataSpace(1, &one)).write(&value, variable);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile tmp(c.name);
    {
      // The file must be closed again before the class opens it, hence the scope.
      RawFile f(tmp.str());
      c.make(f);
    }
    Hdf5If file;
    const std::vector<std::string> lines =
        PrintedLines([&] { EXPECT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 1); });
    ASSERT_EQ(lines.size(), 1u);
    // The message has to name the file and the dataset at fault; the reason after them is left
    // open.
    EXPECT_NE(lines[0].find("Recording refused: " + tmp.str() + ": " + c.name + ": "), std::string::npos) << lines[0];
  }
}

TEST(Hdf5Group, HostileVectorAndTextDatasetsAreRefusedUnread) {
  TempFile tmp;
  {
    RawFile f(tmp.str());
    const hsize_t one = 1;
    H5::StrType text(H5::PredType::C_S1, 3);
    f.raw.createDataSet("TEXT", text, H5::DataSpace(1, &one)).write("DS5", text);
    const uint32_t number = 7;
    f.raw.createDataSet("NUMBER", H5::PredType::NATIVE_UINT32, H5::DataSpace(1, &one))
        .write(&number, H5::PredType::NATIVE_UINT32);
  }
  Hdf5If file;
  // Both datasets are small and of ordinary shape, so the file opens and the type check is left to
  // the single reads.
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  ASSERT_EQ(file.OpenFrame(0), 0);
  std::unique_ptr<Hdf5Group> raw = file.Frame()->Group("RAW");
  ASSERT_NE(raw, nullptr);

  // Preset, so that a failed read which clears or resizes its output is noticed.
  std::vector<uint8_t> bytes = {1, 2};
  std::string text = "kept";
  const std::vector<std::string> lines = PrintedLines([&] {
    EXPECT_EQ(raw->ReadData("TEXT", bytes), 1);
    EXPECT_EQ(raw->ReadString("NUMBER", text), 1);
  });
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(text, "kept");
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_TRUE(IsGroupReport(line)) << line;
}

TEST(Hdf5Group, CorruptChunkGivesAnEmptyImageNotAHalfFilledOne) {
  WrittenFile out;
  ASSERT_EQ(out.raw->WriteImage("BGR", RandomImage(640, 480, HetMem::FMT_8UC3, 11)), 0);
  // The writer has to be finished with the file before its bytes are changed from outside.
  out.raw.reset();
  out.file.Close();
  haddr_t address = 0;
  hsize_t size = 0;
  {
    H5::H5File f(out.tmp.str(), H5F_ACC_RDONLY);
    H5::DataSet ds = f.openDataSet("FRAME0000/RAW/BGR");
    hsize_t offset[3];
    unsigned mask = 0;
    H5::DataSpace space = ds.getSpace();
    // The image has 4 x 4 = 16 chunks. Index 5 is one in the middle, so a reader could already
    // have filled part of the image when it meets the damage.
    ASSERT_GE(H5Dget_chunk_info(ds.getId(), space.getId(), 5, offset, &mask, &address, &size), 0);
  }
  {
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the file.
    std::fstream io(out.tmp.str(), std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(address));
    // The junk is as long as the chunk, so the file's structure stays intact. Its first byte
    // cannot begin a zlib stream, whose low four bits must be 8, so inflating fails.
    const std::string junk(size, '\x5a');
    io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  Hdf5If reader;
  // The writer is already closed and its group released, so Reread goes through both steps a
  // second time, and they must do no harm then.
  Hdf5Group& raw = out.Reread(reader);
  HetMem image;
  const std::vector<std::string> lines = PrintedLines([&] { image = raw.ReadImage("BGR", HetMem::FMT_8UC3); });
  EXPECT_TRUE(image.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(h5test::WithoutLineNumber(lines[0]).starts_with("PLATFROM ERROR: hdf5_group_impl.cpp:N:ReadImage() error reading dataset:"))
      << lines[0];
}

TEST(Hdf5Group, NullGroupFailsEverything) {
  // Write mode, so that the failures come from the null group and not from a missing permission.
  Hdf5Group group(nullptr, Hdf5Group::MODE_WRITE, 9);
  std::vector<float> values;
  std::string text;
  // Only keeps the reports out of the test output; how many lines are printed is not checked.
  PrintedLines([&] {
    EXPECT_EQ(group.Group("A"), nullptr);
    EXPECT_EQ(group.CreateGroup("A"), nullptr);
    EXPECT_FALSE(group.GroupExists("A"));
    EXPECT_FALSE(group.DataExists("A", 0));
    EXPECT_EQ(group.ReadData("A", values), 1);
    EXPECT_EQ(group.WriteData("A", std::vector<float>{1}), 1);
    EXPECT_EQ(group.WriteString("A", "x"), 1);
    EXPECT_EQ(group.ReadString("A", text), 1);
    EXPECT_TRUE(group.ReadImage("A", 0).empty());
    // The image is not empty, so the refusal cannot be the one for zero dimensions.
    EXPECT_EQ(group.WriteImage("A", HetMem(8, 8, 0)), 1);
  });
}

// Deflated chunks are compressed outside the library: they must be the very bytes the library's own
// deflate filter stores, edge chunks included.
TEST(Hdf5Group, DeflatedChunksAreTheLibrarysOwn) {
  struct Case {
    unsigned w, h, format;
  };
  // All four exceed 4096 elements and are therefore chunked. Sides such as 333 and 251 do not
  // divide evenly, so the last chunks reach past the image, and how they are filled up affects the
  // compressed bytes.
  const Case cases[] = {{640, 480, HetMem::FMT_8UC3},
                        {1920, 1080, HetMem::FMT_8UC3},
                        {333, 251, HetMem::FMT_16SC1},
                        {100, 70, HetMem::FMT_32FC2}};
  TempFile ours("_ours"), library("_library");
  std::vector<HetMem> images;
  {
    Hdf5If file;
    ASSERT_EQ(file.Open(ours.str(), Hdf5If::MODE_WRITE, 9), 0);
    H5::H5File plain(library.str(), H5F_ACC_TRUNC);
    for (const Case& c : cases) {
      images.push_back(RandomImage(c.w, c.h, c.format, c.w));
      // Smooth areas as well as noise, so that chunks compress to different sizes.
      images.back().Mat()(cv::Rect(0, 0, int(c.w) / 2, int(c.h))).setTo(cv::Scalar::all(7));
      const std::string name = ImageName(c.format, c.w);
      ASSERT_EQ(file.Info()->WriteImage(name, images.back()), 0);

      H5::DataSet mine = H5::H5File(ours.str(), H5F_ACC_RDONLY).openDataSet("INFO/" + name);
      // Type, extent and creation properties are copied from our dataset, so chunk size and level
      // agree and any difference must come from the compression itself.
      H5::DataSet theirs = plain.createDataSet(name, mine.getDataType(), mine.getSpace(), mine.getCreatePlist());
      // The pixels are passed as one block, which needs an image without gaps between its rows.
      theirs.write(images.back().ptr(), mine.getDataType());
    }
  }
  // Both files are opened again after the scope above has closed them, so the comparison covers
  // what was really stored.
  H5::H5File a(ours.str(), H5F_ACC_RDONLY), b(library.str(), H5F_ACC_RDONLY);
  for (size_t k = 0; k < std::size(cases); ++k) {
    const std::string name = ImageName(cases[k].format, cases[k].w);
    SCOPED_TRACE(name);
    H5::DataSet mine = a.openDataSet("INFO/" + name), theirs = b.openDataSet(name);
    H5::DataSpace space = mine.getSpace();
    hsize_t count = 0, countTheirs = 0;
    ASSERT_GE(H5Dget_num_chunks(mine.getId(), space.getId(), &count), 0);
    ASSERT_GE(H5Dget_num_chunks(theirs.getId(), space.getId(), &countTheirs), 0);
    ASSERT_EQ(count, countTheirs);
    // With several chunks the comparison includes more than a single block.
    ASSERT_GT(count, 1u);
    for (hsize_t i = 0; i < count; ++i) {
      // Three entries cover both ranks; a dataset of rank 2 uses only the first two.
      hsize_t offset[3] = {}, sizeMine = 0, sizeTheirs = 0;
      unsigned maskMine = 9, maskTheirs = 9;
      haddr_t address = 0;
      ASSERT_GE(H5Dget_chunk_info(mine.getId(), space.getId(), i, offset, &maskMine, &address, &sizeMine), 0);
      // The library's chunk is looked up by its position in the image, not by index, because the
      // position is what identifies a chunk in both files.
      ASSERT_GE(H5Dget_chunk_storage_size(theirs.getId(), offset, &sizeTheirs), 0);
      ASSERT_EQ(sizeMine, sizeTheirs) << "chunk " << i;
      std::vector<char> bytesMine(sizeMine), bytesTheirs(sizeTheirs);
      // Reads the chunk as stored, without running the filters, so the compressed bytes are
      // compared and not the pixels they decode to.
      ASSERT_GE(H5Dread_chunk(mine.getId(), H5P_DEFAULT, offset, &maskMine, bytesMine.data()), 0);
      ASSERT_GE(H5Dread_chunk(theirs.getId(), H5P_DEFAULT, offset, &maskTheirs, bytesTheirs.data()), 0);
      // The mask records which filters were skipped for a chunk. Equal masks mean that neither
      // side stored a chunk uncompressed where the other compressed it.
      EXPECT_EQ(maskMine, maskTheirs);
      EXPECT_TRUE(bytesMine == bytesTheirs) << "chunk " << i;
    }
    // Reads the image back through the class too, on a group opened directly from the file and
    // handed over as its own.
    Hdf5Group info(std::make_unique<H5::Group>(a.openGroup("INFO")), Hdf5Group::MODE_READ, 9);
    EXPECT_TRUE(SamePixels(info.ReadImage(name, cases[k].format), images[k]));
  }
}
