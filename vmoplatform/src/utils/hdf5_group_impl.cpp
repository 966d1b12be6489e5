// Hdf5Group: the element type of each pixel format, image layout and chunking, checked reads.
#include <H5Cpp.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cinttypes>
#include <optional>
#include <string>
#include <utility>

#include "utils/hdf5_file_check.h"
#include "utils/hdf5_group.h"
#include "utils/platform_report.h"

namespace vmo {
namespace {

// Largest read of one dataset. Recording files come from elsewhere, so sizes are checked before
// anything is allocated: an image may be as large as a buffer may be, vectors and texts far less.
constexpr uint64_t kMaxImageBytes = HetMem::kMaxBytes;
constexpr uint64_t kMaxVectorBytes = uint64_t(1) << 28;
constexpr uint64_t kMaxStringBytes = uint64_t(1) << 24;

// Images of more elements than this are chunked; a chunk's rows hold at most about kChunkElements
// elements together, which keeps a chunk near 512 KiB of 8-bit pixels.
constexpr uint64_t kContiguousElements = 4096;
constexpr unsigned kChunkElements = 524288;

template <typename T>
const H5::PredType& NativeType();
template <>
const H5::PredType& NativeType<uint8_t>() { return H5::PredType::NATIVE_UINT8; }
template <>
const H5::PredType& NativeType<uint16_t>() { return H5::PredType::NATIVE_UINT16; }
template <>
const H5::PredType& NativeType<uint32_t>() { return H5::PredType::NATIVE_UINT32; }
template <>
const H5::PredType& NativeType<float>() { return H5::PredType::NATIVE_FLOAT; }
template <>
const H5::PredType& NativeType<double>() { return H5::PredType::NATIVE_DOUBLE; }

// The dimensions of a simple dataspace; empty for scalar and null ones.
std::vector<hsize_t> Dims(const H5::DataSpace& space) {
  if (space.getSimpleExtentType() != H5S_SIMPLE) return {};
  std::vector<hsize_t> dims(static_cast<size_t>(std::max(space.getSimpleExtentNdims(), 0)));
  if (!dims.empty()) space.getSimpleExtentDims(dims.data());
  return dims;
}

std::string DimsText(const std::vector<hsize_t>& dims) {
  std::string text = "rank " + std::to_string(dims.size()) + " (";
  for (size_t i = 0; i < dims.size(); ++i) text += (i ? " x " : "") + std::to_string(dims[i]);
  return text + ")";
}

// Element count of a dataspace (1 for a scalar, 0 for a null space); false when it overflows.
bool ElementCount(const H5::DataSpace& space, uint64_t& count) {
  switch (space.getSimpleExtentType()) {
    case H5S_SCALAR:
      count = 1;
      return true;
    case H5S_SIMPLE:
      count = 1;
      for (hsize_t d : Dims(space))
        if (__builtin_mul_overflow(count, uint64_t(d), &count)) return false;
      return true;
    default:
      count = 0;
      return true;
  }
}

// Deflate at level 9 costs a camera frame tens of milliseconds on one core, longer than the frame
// lasts. Chunks are independent, so they are compressed side by side and handed to the library
// already filtered. Each chunk is what the library's deflate filter would store (zlib's compress2
// at the same level over the whole chunk, zero beyond the image's edge), so readers cannot tell.
void WriteDeflatedChunks(const H5::DataSet& ds, const HetMem& pixels, const hsize_t* dims, const hsize_t* chunk,
                         size_t elementSize, int level) {
  const hsize_t rows = (dims[0] + chunk[0] - 1) / chunk[0];
  const hsize_t cols = (dims[1] + chunk[1] - 1) / chunk[1];
  const size_t pixelBytes = size_t(dims[2]) * elementSize;
  const size_t chunkRowBytes = size_t(chunk[1]) * pixelBytes;
  const size_t chunkBytes = size_t(chunk[0]) * chunkRowBytes;
  std::vector<std::vector<Bytef>> packed(rows * cols);
  std::atomic<bool> failed{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, packed.size()), [&](const tbb::blocked_range<size_t>& range) {
    std::vector<Bytef> raw(chunkBytes);
    for (size_t i = range.begin(); i != range.end(); ++i) {
      const hsize_t y0 = (i / cols) * chunk[0], x0 = (i % cols) * chunk[1];
      const size_t height = size_t(std::min(chunk[0], dims[0] - y0));
      const size_t rowBytes = size_t(std::min(chunk[1], dims[1] - x0)) * pixelBytes;
      std::fill(raw.begin(), raw.end(), Bytef(0));
      for (size_t y = 0; y < height; ++y)
        std::memcpy(&raw[y * chunkRowBytes], pixels.ptr(static_cast<int>(y0 + y)) + x0 * pixelBytes, rowBytes);
      uLongf size = compressBound(static_cast<uLong>(chunkBytes));
      packed[i].resize(size);
      if (compress2(packed[i].data(), &size, raw.data(), static_cast<uLong>(chunkBytes), level) != Z_OK)
        failed = true;
      packed[i].resize(size);
    }
  });
  if (failed) throw H5::DataSetIException("WriteImage", "deflate failed");
  for (size_t i = 0; i < packed.size(); ++i) {
    const hsize_t offset[3] = {(i / cols) * chunk[0], (i % cols) * chunk[1], 0};
    if (H5Dwrite_chunk(ds.getId(), H5P_DEFAULT, 0, offset, packed[i].size(), packed[i].data()) < 0)
      throw H5::DataSetIException("WriteImage", "H5Dwrite_chunk failed");
  }
}

}  // namespace

class Hdf5Group::Impl {
public:
  std::unique_ptr<H5::Group> group;
  ModeType mode;
  unsigned compression;

  Impl(std::unique_ptr<H5::Group> g, ModeType m, unsigned c) : group(std::move(g)), mode(m), compression(c) {}

  bool writable() const { return mode != MODE_READ; }

  static const H5::PredType& ConvertFormat(unsigned format) {
    switch (format) {
      case HetMem::FMT_8UC1: return H5::PredType::NATIVE_UINT8;
      case HetMem::FMT_8SC1: return H5::PredType::NATIVE_INT8;
      case HetMem::FMT_8SC4: return H5::PredType::NATIVE_INT8;
      case HetMem::FMT_8UC3: return H5::PredType::NATIVE_UINT8;
      case HetMem::FMT_8UC4: return H5::PredType::NATIVE_UINT8;
      case HetMem::FMT_8UC4_ONE_BYTE: return H5::PredType::NATIVE_UINT32;
      case HetMem::FMT_16SC1: return H5::PredType::NATIVE_INT16;
      case HetMem::FMT_16SC2: return H5::PredType::NATIVE_INT16;
      case HetMem::FMT_16UC1: return H5::PredType::NATIVE_UINT16;
      case HetMem::FMT_16UC3: return H5::PredType::NATIVE_UINT16;
      case HetMem::FMT_16UC4: return H5::PredType::NATIVE_UINT16;
      case HetMem::FMT_32FC1: return H5::PredType::NATIVE_FLOAT;
      case HetMem::FMT_32FC2: return H5::PredType::NATIVE_FLOAT;
      case HetMem::FMT_32FC3: return H5::PredType::NATIVE_FLOAT;
      case HetMem::FMT_32SC1: return H5::PredType::NATIVE_INT32;
      case 15: return H5::PredType::NATIVE_UINT32;
      case 16: return H5::PredType::NATIVE_DOUBLE;
      default: return H5::PredType::NATIVE_UINT8;
    }
  }

  // Link test first, so that a missing name costs no exception; the HDF5 library's own error
  // printing is off, since a missing name is an answer here, not a fault.
  bool HasLink(const std::string& name) const {
    H5::Exception::dontPrint();
    return group && !name.empty() && H5Lexists(group->getId(), name.c_str(), H5P_DEFAULT) > 0;
  }

  std::optional<H5::DataSet> OpenDataSet(const std::string& name) const {
    if (!HasLink(name)) return std::nullopt;
    try {
      return group->openDataSet(name);
    } catch (const H5::Exception&) {
      return std::nullopt;
    }
  }

  // A file being read came from elsewhere: its storage must fit the file before the library reads
  // it. Files this process writes are its own (and partly still in the library's buffers).
  bool StorageRefused(const H5::DataSet& ds, const std::string& name) const {
    if (writable()) return false;
    std::string why;
    if (CheckDataSetStorage(ds.getId(), Hdf5FileSize(ds.getId()), why)) return false;
    PLATFORM_ERROR("Dataset refused:%s %s", name.c_str(), why.c_str());
    return true;
  }

  std::unique_ptr<H5::Group> OpenGroup(const std::string& name) const {
    if (!HasLink(name)) return nullptr;
    try {
      return std::make_unique<H5::Group>(group->openGroup(name));
    } catch (const H5::Exception&) {
      return nullptr;
    }
  }

  std::unique_ptr<Hdf5Group> Wrap(std::unique_ptr<H5::Group> g) const {
    return std::make_unique<Hdf5Group>(std::move(g), mode, compression);
  }

  template <typename T>
  int Hdf5ReadHelper(const std::string& name, std::vector<T>& values) const {
    std::optional<H5::DataSet> ds = OpenDataSet(name);
    if (!ds) {
      PLATFORM_ERROR("could not find the dataset");
      return 1;
    }
    try {
      const H5T_class_t cls = ds->getTypeClass();
      if (cls != H5T_INTEGER && cls != H5T_FLOAT) {
        PLATFORM_ERROR("Incorrect data type");
        return 1;
      }
      if (StorageRefused(*ds, name)) return 1;
      const H5::DataSpace space = ds->getSpace();
      uint64_t count = 0;
      if (!ElementCount(space, count) || count > kMaxVectorBytes / sizeof(T)) {
        PLATFORM_ERROR("Dataset too large:%s %s", name.c_str(), DimsText(Dims(space)).c_str());
        return 1;
      }
      // Read aside, so that a failing read leaves the caller's vector as it was.
      std::vector<T> read(count);
      if (count) ds->read(read.data(), NativeType<T>());
      values.swap(read);
      return 0;
    } catch (const H5::Exception& e) {
      PLATFORM_ERROR("error reading dataset:%s", e.getCDetailMsg());
      return 1;
    }
  }

  template <typename T>
  int Hdf5WriteHelper(const std::string& name, const std::vector<T>& values) {
    if (!writable()) return 1;
    if (name.empty()) {
      PLATFORM_ERROR("You must specify a group name");
      return 1;
    }
    if (values.empty()) {
      PLATFORM_ERROR("You are saving data with size 0");
      return 1;
    }
    if (!group) return 1;
    const hsize_t n = values.size();
    std::optional<H5::DataSet> ds = OpenDataSet(name);
    if (ds) {
      const std::vector<hsize_t> dims = Dims(ds->getSpace());
      if (dims.size() != 1 || dims[0] != n) {
        PLATFORM_ERROR("Dataset exists with another shape:%s %s", name.c_str(), DimsText(dims).c_str());
        return 1;
      }
    } else {
      ds = group->createDataSet(name, NativeType<T>(), H5::DataSpace(1, &n));
    }
    ds->write(values.data(), NativeType<T>());
    return 0;
  }

  int WriteString(const std::string& name, const std::string& text) {
    if (!writable()) return 1;
    if (name.empty()) {
      PLATFORM_ERROR("You must specify a group name");
      return 1;
    }
    if (text.empty()) {
      PLATFORM_ERROR("You are saving an empty string");
      return 1;
    }
    if (!group) return 1;
    const H5::StrType type(H5::PredType::C_S1, text.size());
    std::optional<H5::DataSet> ds = OpenDataSet(name);
    if (ds) {
      // One fixed-length string element; the library converts between string lengths.
      const H5::DataType stored = ds->getDataType();
      uint64_t count = 0;
      if (stored.getClass() != H5T_STRING || stored.isVariableStr() || !ElementCount(ds->getSpace(), count) ||
          count != 1) {
        PLATFORM_ERROR("Dataset exists with another shape:%s", name.c_str());
        return 1;
      }
    } else {
      const hsize_t one = 1;
      ds = group->createDataSet(name, type, H5::DataSpace(1, &one));
    }
    ds->write(text.data(), type);
    return 0;
  }

  int ReadString(const std::string& name, std::string& text) const {
    std::optional<H5::DataSet> ds = OpenDataSet(name);
    if (!ds) {
      PLATFORM_ERROR("could not find the dataset");
      return 1;
    }
    try {
      // Only fixed-length strings: a variable-length one would be read as pointers the library allocates.
      const H5::DataType stored = ds->getDataType();
      if (stored.getClass() != H5T_STRING || stored.isVariableStr()) {
        PLATFORM_ERROR("Incorrect data type");
        return 1;
      }
      if (StorageRefused(*ds, name)) return 1;
      uint64_t count = 0, bytes = 0;
      if (!ElementCount(ds->getSpace(), count) || __builtin_mul_overflow(count, uint64_t(stored.getSize()), &bytes) ||
          bytes > kMaxStringBytes) {
        PLATFORM_ERROR("Dataset too large:%s", name.c_str());
        return 1;
      }
      std::string buffer(bytes + 1, '\0');
      if (bytes) ds->read(buffer.data(), stored);
      buffer[bytes] = '\0';
      text.assign(buffer.c_str());
      return 0;
    } catch (const H5::Exception& e) {
      PLATFORM_ERROR("error reading dataset:%s", e.getCDetailMsg());
      return 1;
    }
  }

  HetMem ReadImage(const std::string& name, unsigned format) const {
    const H5::PredType& element = ConvertFormat(format);
    std::optional<H5::DataSet> ds = OpenDataSet(name);
    if (!ds) {
      PLATFORM_ERROR("could not find the dataset");
      return HetMem();
    }
    try {
      if (!(ds->getDataType() == element)) {
        PLATFORM_ERROR("Incorrect data type");
        return HetMem();
      }
      const HetMem::FormatRow* row = HetMem::FormatDesc(static_cast<int>(format));
      if (!row) {
        PLATFORM_ERROR("Not an image format:%u", format);
        return HetMem();
      }
      // The shape decides how much the library writes into the buffer: check it all first.
      const std::vector<hsize_t> dims = Dims(ds->getSpace());
      const size_t channels = static_cast<size_t>(row->channels);
      const size_t rank = channels == 1 ? 2 : 3;
      if (dims.size() != rank || (rank == 3 && dims[2] != channels) || dims[0] == 0 || dims[1] == 0) {
        PLATFORM_ERROR("Incorrect dataset shape:%s %s for %zu channel(s)", name.c_str(), DimsText(dims).c_str(),
                       channels);
        return HetMem();
      }
      const uint64_t height = dims[0], width = dims[1];
      uint64_t bytes = 0;
      if (height > INT32_MAX || width > INT32_MAX || __builtin_mul_overflow(height, width, &bytes) ||
          __builtin_mul_overflow(bytes, uint64_t(CV_ELEM_SIZE(row->cvType)), &bytes) || bytes > kMaxImageBytes) {
        PLATFORM_ERROR("Dataset too large:%s %s", name.c_str(), DimsText(dims).c_str());
        return HetMem();
      }
      if (StorageRefused(*ds, name)) return HetMem();
      HetMem image(static_cast<unsigned>(width), static_cast<unsigned>(height), format);
      if (!writable() && ds->getCreatePlist().getLayout() == H5D_CHUNKED) {
        // Chunks are inflated here into buffers of the known size: the library would trust a
        // chunk's filter mask and stored size.
        std::string why;
        if (!image.isContinuous() || !ReadChunkedDataSet(ds->getId(), image.ptr(), bytes, why)) {
          PLATFORM_ERROR("error reading dataset:%s %s", name.c_str(), why.c_str());
          return HetMem();
        }
        return image;
      }
      ds->read(image.ptr(), element);
      return image;
    } catch (const H5::Exception& e) {
      // Never hand out what a failed read left in the buffer.
      PLATFORM_ERROR("error reading dataset:%s", e.getCDetailMsg());
      return HetMem();
    } catch (const std::exception& e) {
      PLATFORM_ERROR("error reading dataset:%s", e.what());
      return HetMem();
    }
  }

  int WriteImage(const std::string& name, const HetMem& image) {
    if (!writable()) return 1;
    if (image.width() == 0 || image.height() == 0) {
      PLATFORM_ERROR("You are saving an image with a 0 dimension, did you mean to do that?");
      return 1;
    }
    return WritePixels(name, image, false);
  }

  int CreateDatasetAndWriteImage(const std::string& name, const HetMem& image) {
    if (!writable()) return 1;
    if (image.width() == 0 || image.height() == 0) {
      PLATFORM_ERROR("You are saving an image with a 0 dimension, did you mean to do that?");
      return 1;
    }
    return WritePixels(name, image, true);
  }

  int WritePixels(const std::string& name, const HetMem& image, bool alwaysCreate) {
    if (!group) return 1;
    // A sub-view's rows are not adjacent in memory; the library writes from one continuous block.
    const HetMem pixels = image.isContinuous() ? image : image.clone();
    const H5::PredType& element = ConvertFormat(static_cast<unsigned>(pixels.type()));
    const unsigned c = static_cast<unsigned>(pixels.channels());
    const unsigned h = static_cast<unsigned>(pixels.height());
    const unsigned w = static_cast<unsigned>(pixels.width());
    const int rank = c == 1 ? 2 : 3;
    const hsize_t dims[3] = {h, w, c};

    std::optional<H5::DataSet> ds;
    if (!alwaysCreate) ds = OpenDataSet(name);
    if (ds) {
      const std::vector<hsize_t> stored = Dims(ds->getSpace());
      if (stored != std::vector<hsize_t>(dims, dims + rank)) {
        PLATFORM_ERROR("Dataset exists with another shape:%s %s", name.c_str(), DimsText(stored).c_str());
        return 1;
      }
    } else {
      H5::DSetCreatPropList props;
      const bool chunked = uint64_t(h) * w * c > kContiguousElements;
      const hsize_t chunk[3] = {std::min(h / 4, kChunkElements / w / c), w / 4, c};
      if (chunked) {
        if (chunk[0] == 0 || chunk[1] == 0) {
          PLATFORM_ERROR("Cannot chunk an image of %u x %u x %u", h, w, c);
          return 1;
        }
        props.setChunk(rank, chunk);
        if (compression != 0) props.setDeflate(static_cast<int>(compression));
      }
      ds = group->createDataSet(name, element, H5::DataSpace(rank, dims), props);
      if (chunked && compression != 0) {
        WriteDeflatedChunks(*ds, pixels, dims, chunk, element.getSize(), static_cast<int>(compression));
        return 0;
      }
    }
    ds->write(pixels.ptr(), element);
    return 0;
  }
};

Hdf5Group::Hdf5Group(std::unique_ptr<H5::Group> group, ModeType mode, unsigned compression)
    : impl_(std::make_unique<Impl>(std::move(group), mode, compression)) {}

Hdf5Group::~Hdf5Group() = default;

std::unique_ptr<Hdf5Group> Hdf5Group::Group(const std::string& name) {
  if (std::unique_ptr<H5::Group> g = impl_->OpenGroup(name)) return impl_->Wrap(std::move(g));
  if (!impl_->writable()) {
    PLATFORM_ERROR("Group does not exist, and you do not have write permission");
    return nullptr;
  }
  if (!impl_->group) return nullptr;
  return impl_->Wrap(std::make_unique<H5::Group>(impl_->group->createGroup(name)));
}

std::unique_ptr<Hdf5Group> Hdf5Group::CreateGroup(const std::string& name) {
  if (!impl_->group) return nullptr;
  H5::Exception::dontPrint();
  return impl_->Wrap(std::make_unique<H5::Group>(impl_->group->createGroup(name)));
}

bool Hdf5Group::GroupExists(const std::string& name) const { return impl_->OpenGroup(name) != nullptr; }

bool Hdf5Group::DatasetExists(const std::string& name) const { return impl_->OpenDataSet(name).has_value(); }

bool Hdf5Group::DataExists(const std::string& name, unsigned format) const {
  std::optional<H5::DataSet> ds = impl_->OpenDataSet(name);
  if (!ds) return false;
  try {
    return ds->getDataType() == Impl::ConvertFormat(format);
  } catch (const H5::Exception&) {
    return false;
  }
}

int Hdf5Group::ReadData(const std::string& name, std::vector<uint8_t>& values) const {
  return impl_->Hdf5ReadHelper(name, values);
}
int Hdf5Group::ReadData(const std::string& name, std::vector<uint16_t>& values) const {
  return impl_->Hdf5ReadHelper(name, values);
}
int Hdf5Group::ReadData(const std::string& name, std::vector<uint32_t>& values) const {
  return impl_->Hdf5ReadHelper(name, values);
}
int Hdf5Group::ReadData(const std::string& name, std::vector<float>& values) const {
  return impl_->Hdf5ReadHelper(name, values);
}
int Hdf5Group::ReadData(const std::string& name, std::vector<double>& values) const {
  return impl_->Hdf5ReadHelper(name, values);
}

int Hdf5Group::WriteData(const std::string& name, const std::vector<uint8_t>& values) {
  return impl_->Hdf5WriteHelper(name, values);
}
int Hdf5Group::WriteData(const std::string& name, const std::vector<uint16_t>& values) {
  return impl_->Hdf5WriteHelper(name, values);
}
int Hdf5Group::WriteData(const std::string& name, const std::vector<uint32_t>& values) {
  return impl_->Hdf5WriteHelper(name, values);
}
int Hdf5Group::WriteData(const std::string& name, const std::vector<float>& values) {
  return impl_->Hdf5WriteHelper(name, values);
}
int Hdf5Group::WriteData(const std::string& name, const std::vector<double>& values) {
  return impl_->Hdf5WriteHelper(name, values);
}

int Hdf5Group::WriteString(const std::string& name, const std::string& text) { return impl_->WriteString(name, text); }
int Hdf5Group::ReadString(const std::string& name, std::string& text) const { return impl_->ReadString(name, text); }

HetMem Hdf5Group::ReadImage(const std::string& name, unsigned format) const { return impl_->ReadImage(name, format); }
bool Hdf5Group::ImageSize(const std::string& name, int64_t& width, int64_t& height) const {
  std::optional<H5::DataSet> ds = impl_->OpenDataSet(name);
  if (!ds) return false;
  try {
    const std::vector<hsize_t> dims = Dims(ds->getSpace());
    if ((dims.size() != 2 && dims.size() != 3) || dims[0] > INT32_MAX || dims[1] > INT32_MAX) return false;
    height = static_cast<int64_t>(dims[0]);
    width = static_cast<int64_t>(dims[1]);
    return true;
  } catch (const H5::Exception&) {
    return false;
  }
}

int Hdf5Group::WriteImage(const std::string& name, const HetMem& image) { return impl_->WriteImage(name, image); }
int Hdf5Group::CreateDatasetAndWriteImage(const std::string& name, const HetMem& image) {
  return impl_->CreateDatasetAndWriteImage(name, image);
}

}  // namespace vmo
