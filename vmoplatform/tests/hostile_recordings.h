// Damaged and crafted variants of a good recording, made by the tests themselves: truncations,
// flips at known structures, external storage, an external link, a FIFO and a size bomb.
#pragma once

#include <hdf5.h>
#include <sys/stat.h>
#include <zlib.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "utils/hdf5_if.h"

namespace hostile {

// A small recording for damage runs: 70 x 50 leaves partial chunks at the right and bottom edges.
constexpr unsigned kSmallWidth = 70, kSmallHeight = 50, kSmallFrames = 3;

inline vmo::HetMem SmallFramePixels(unsigned n, unsigned width = kSmallWidth, unsigned height = kSmallHeight) {
  vmo::HetMem image(width, height, vmo::HetMem::FMT_8UC3);
  cv::RNG rng(n + 1);
  rng.fill(image.Mat(), cv::RNG::UNIFORM, 0, 256);
  return image;
}

// A colour-camera recording as the recorder lays it out.
inline bool WriteSmallRecording(const std::string& path, unsigned width = kSmallWidth, unsigned height = kSmallHeight,
                                unsigned frames = kSmallFrames) {
  vmo::Hdf5If file;
  if (file.Open(path, vmo::Hdf5If::MODE_WRITE, 9) != 0) return false;
  if (file.Info()->WriteData("COUNT", std::vector<uint32_t>{frames}) != 0 ||
      file.Info()->WriteString("CAMERA", "CAMSOURCE") != 0)
    return false;
  for (unsigned n = 0; n < frames; ++n)
    if (file.OpenFrame(n) != 0 ||
        file.Frame()->Group("RAW")->WriteImage("BGR", SmallFramePixels(n, width, height)) != 0)
      return false;
  return true;
}

struct ReadResult {
  int open = 1;
  unsigned framesRead = 0;
  bool framesIntact = true;
};

// Everything a replay reads of a small recording: the information group and every frame's colour.
inline ReadResult ReadLikeReplay(const std::string& path) {
  ReadResult result;
  vmo::Hdf5If file;
  result.open = file.Open(path, vmo::Hdf5If::MODE_READ, 9);
  if (result.open != 0) return result;
  if (vmo::Hdf5Group* info = file.Info()) {
    std::vector<uint32_t> count;
    std::string camera;
    info->ReadData("COUNT", count);
    info->ReadString("CAMERA", camera);
  }
  for (unsigned n = 0; n < 2 * kSmallFrames && file.FrameExists(n); ++n) {
    if (file.OpenFrame(n) != 0 || !file.Frame()->GroupExists("RAW")) continue;
    vmo::HetMem image = file.Frame()->Group("RAW")->ReadImage("BGR", vmo::HetMem::FMT_8UC3);
    if (image.empty()) continue;
    ++result.framesRead;
    if (n >= kSmallFrames || image.width() != kSmallWidth || image.height() != kSmallHeight ||
        cv::norm(image.Mat(), SmallFramePixels(n).Mat(), cv::NORM_INF) != 0)
      result.framesIntact = false;
  }
  return result;
}

struct Case {
  std::string name;
  std::string path;
};

inline std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<std::streamsize>(bytes.size()));
}

inline size_t FindU64(const std::vector<uint8_t>& bytes, uint64_t value, size_t from = 0) {
  for (size_t i = from; i + 8 <= bytes.size(); ++i)
    if (std::memcmp(&bytes[i], &value, 8) == 0) return i;
  return std::string::npos;
}

inline size_t FindText(const std::vector<uint8_t>& bytes, const char* text, size_t from = 0) {
  const size_t n = std::strlen(text);
  for (size_t i = from; i + n <= bytes.size(); ++i)
    if (std::memcmp(&bytes[i], text, n) == 0) return i;
  return std::string::npos;
}

// File address of the first stored chunk of a rank-3 dataset.
inline uint64_t FirstChunkAddress(const std::string& path, const char* dataset) {
  haddr_t address = HADDR_UNDEF;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return address;
  const hid_t ds = H5Dopen2(file, dataset, H5P_DEFAULT);
  if (ds >= 0) {
    hsize_t offset[3] = {};
    unsigned mask = 0;
    hsize_t size = 0;
    const hid_t space = H5Dget_space(ds);
    H5Dget_chunk_info(ds, space, 0, offset, &mask, &address, &size);
    H5Sclose(space);
    H5Dclose(ds);
  }
  H5Fclose(file);
  return address;
}

// Applies `edit` to a copy of `good` opened for writing with the library.
template <typename Fn>
inline void EditCopy(const std::string& good, const std::string& path, Fn&& edit) {
  std::filesystem::copy_file(good, path, std::filesystem::copy_options::overwrite_existing);
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (file < 0) return;
  edit(file);
  H5Fclose(file);
}

// The table of damaged variants of `good`, which must hold FRAME0000/RAW/BGR (chunked, deflated) and
// FRAME0001/RAW/BGR. The files go into `dir`; `secret` is a file that must never reach a frame.
inline std::vector<Case> MakeDamaged(const std::string& good, const std::string& dir, const std::string& secret) {
  std::vector<Case> cases;
  const std::vector<uint8_t> bytes = Bytes(good);
  auto add = [&](const std::string& name, const std::vector<uint8_t>& content) {
    cases.push_back({name, dir + "/" + name + ".h5"});
    Put(cases.back().path, content);
  };
  add("empty", {});
  add("truncated-header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 600)));
  add("truncated-half", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
  add("truncated-end", std::vector<uint8_t>(bytes.begin(), bytes.end() - 64));

  // The chunk index of frame 0's colour plane: in a B-tree node, key 0 (size, filter mask, four
  // 64-bit offsets) comes right before the pointer to chunk 0.
  const size_t child = FindU64(bytes, FirstChunkAddress(good, "/FRAME0000/RAW/BGR"));
  if (child != std::string::npos && child >= 40) {
    std::vector<uint8_t> flipped = bytes;
    flipped[child - 40 + 4] ^= 0x01;  // filter mask: "deflate skipped"
    add("chunk-filter-mask", flipped);
    flipped = bytes;
    flipped[child + 3] ^= 0x40;  // chunk address far beyond the end
    add("chunk-address", flipped);
    flipped = bytes;
    flipped[child - 40] ^= 0x80;  // chunk's stored size
    add("chunk-size", flipped);
  }
  if (size_t tree = FindText(bytes, "TREE"); tree != std::string::npos) {
    std::vector<uint8_t> flipped = bytes;
    flipped[tree + 24 + 8 + 2] ^= 0x5a;  // first child of the root group's B-tree
    add("btree-child", flipped);
    flipped = bytes;
    flipped[tree + 6] ^= 0xff;  // entries used
    add("btree-entries", flipped);
  }
  if (size_t heap = FindText(bytes, "HEAP"); heap != std::string::npos) {
    std::vector<uint8_t> flipped = bytes;
    flipped[heap + 24 + 1] ^= 0x7f;  // the heap's data address
    add("heap-address", flipped);
  }
  if (size_t node = FindText(bytes, "SNOD"); node != std::string::npos) {
    std::vector<uint8_t> flipped = bytes;
    flipped[node + 8 + 2] ^= 0x33;  // name offset of the first symbol
    add("symbol-name-offset", flipped);
  }

  // Frame 0's colour plane stored in another file: replay would read that file into the picture.
  cases.push_back({"external-storage", dir + "/external-storage.h5"});
  EditCopy(good, cases.back().path, [&](hid_t file) {
    const hid_t ds = H5Dopen2(file, "/FRAME0000/RAW/BGR", H5P_DEFAULT);
    const hid_t space = H5Dget_space(ds);
    const hid_t type = H5Dget_type(ds);
    H5Dclose(ds);
    H5Ldelete(file, "/FRAME0000/RAW/BGR", H5P_DEFAULT);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_external(dcpl, secret.c_str(), 0, H5F_UNLIMITED);
    const hid_t created = H5Dcreate2(file, "/FRAME0000/RAW/BGR", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    H5Dclose(created);
    H5Pclose(dcpl);
    H5Tclose(type);
    H5Sclose(space);
  });
  // Frame 1 as a link into another file.
  cases.push_back({"external-link", dir + "/external-link.h5"});
  EditCopy(good, cases.back().path, [&](hid_t file) {
    H5Ldelete(file, "/FRAME0001", H5P_DEFAULT);
    H5Lcreate_external(good.c_str(), "/FRAME0000", file, "FRAME0001", H5P_DEFAULT, H5P_DEFAULT);
  });
  // Frame 1 claims 2 GB of pixels and stores one small chunk.
  cases.push_back({"huge-second-frame", dir + "/huge-second-frame.h5"});
  EditCopy(good, cases.back().path, [&](hid_t file) {
    H5Ldelete(file, "/FRAME0001/RAW/BGR", H5P_DEFAULT);
    const hsize_t dims[3] = {26000, 27600, 3}, chunk[3] = {64, 64, 3};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 3, chunk);
    H5Pset_deflate(dcpl, 9);
    const hid_t ds = H5Dcreate2(file, "/FRAME0001/RAW/BGR", H5T_NATIVE_UINT8, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    std::vector<Bytef> zeros(64 * 64 * 3, 0), packed(compressBound(64 * 64 * 3));
    uLongf size = packed.size();
    compress2(packed.data(), &size, zeros.data(), zeros.size(), 9);
    const hsize_t origin[3] = {0, 0, 0};
    H5Dwrite_chunk(ds, H5P_DEFAULT, 0, origin, size, packed.data());
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
  });
  cases.push_back({"fifo", dir + "/fifo.h5"});
  ::mkfifo(cases.back().path.c_str(), 0600);
  cases.push_back({"folder", dir + "/folder.h5"});
  std::filesystem::create_directories(cases.back().path);
  return cases;
}

}  // namespace hostile
