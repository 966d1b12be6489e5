// One group of a recording file: subgroups, number vectors, fixed-length texts and image datasets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/het_mem.h"

namespace H5 {
class Group;
}

namespace vmo {

// Results: 0 success, 1 refusal or missing dataset; ReadImage fails with an empty buffer and Group
// with no group. Every refusal except those of read-only mode prints one "PLATFROM ERROR" line.
// Creating something that exists, a failing write or an image the library cannot chunk raises the
// HDF5 library's H5::Exception (include <H5Cpp.h> to catch it by type). Reads never raise: the
// dataset's element type, rank, dimensions and channel count are checked before anything is read,
// and a read that fails leaves the caller's vector or text as it was.
// One thread at a time per group (the thread that owns its file).
class Hdf5Group {
public:
  // MODE_READ only reads; any other value may also write.
  enum ModeType : int32_t { MODE_READ = 0, MODE_WRITE = 1 };
  class Impl;

  // Takes over the HDF5 group; a null group makes every operation fail.
  Hdf5Group(std::unique_ptr<H5::Group> group, ModeType mode, unsigned compression);
  ~Hdf5Group();
  Hdf5Group(const Hdf5Group&) = delete;
  Hdf5Group& operator=(const Hdf5Group&) = delete;

  // The subgroup, created when missing in write mode; null (with a report) when missing in read mode.
  std::unique_ptr<Hdf5Group> Group(const std::string& name);
  // Always creates; an existing name raises H5::Exception.
  std::unique_ptr<Hdf5Group> CreateGroup(const std::string& name);
  bool GroupExists(const std::string& name) const;
  // True when dataset `name` exists with the element type of `format` (a HetMem format; 11 and 12
  // also stand for float vectors, 15 for unsigned 32-bit and 16 for double vectors).
  bool DataExists(const std::string& name, unsigned format) const;
  // True when the group holds a dataset `name` of any type; a missing one is an answer, not a report.
  bool DatasetExists(const std::string& name) const;

  // One-dimensional number datasets; reading converts from the stored number type.
  int ReadData(const std::string& name, std::vector<uint8_t>& values) const;
  int ReadData(const std::string& name, std::vector<uint16_t>& values) const;
  int ReadData(const std::string& name, std::vector<uint32_t>& values) const;
  int ReadData(const std::string& name, std::vector<float>& values) const;
  int ReadData(const std::string& name, std::vector<double>& values) const;
  int WriteData(const std::string& name, const std::vector<uint8_t>& values);
  int WriteData(const std::string& name, const std::vector<uint16_t>& values);
  int WriteData(const std::string& name, const std::vector<uint32_t>& values);
  int WriteData(const std::string& name, const std::vector<float>& values);
  int WriteData(const std::string& name, const std::vector<double>& values);

  // One fixed-length string as long as the text, without a terminating zero.
  int WriteString(const std::string& name, const std::string& text);
  int ReadString(const std::string& name, std::string& text) const;

  // Rank 2 (height, width) for one-channel formats, rank 3 (height, width, channels) otherwise;
  // images above 4096 elements are chunked and deflated at the file's level.
  HetMem ReadImage(const std::string& name, unsigned format) const;
  // The width and height an image dataset claims, read from its shape alone (nothing allocated);
  // false when there is no such dataset or its rank is not 2 or 3.
  bool ImageSize(const std::string& name, int64_t& width, int64_t& height) const;
  // Writes into an existing dataset of the same shape, or creates it.
  int WriteImage(const std::string& name, const HetMem& image);
  // Always creates; an existing name raises H5::Exception.
  int CreateDatasetAndWriteImage(const std::string& name, const HetMem& image);

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vmo
