// The image buffer of the whole system: fifteen pixel formats over shared, 4096-byte aligned storage.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>

namespace vmo {

class HetMem {
public:
  enum Format : unsigned {
    FMT_8UC1 = 0,
    FMT_8SC1,
    FMT_8SC4,
    FMT_8UC3,
    FMT_8UC4,
    FMT_8UC4_ONE_BYTE,
    FMT_16SC1,
    FMT_16SC2,
    FMT_16UC1,
    FMT_16UC3,
    FMT_16UC4,
    FMT_32FC1,
    FMT_32FC2,
    FMT_32FC3,
    FMT_32SC1,
    FMT_COUNT  // not a format
  };
  enum UpdateType { UPDATE_HOST = 0, UPDATE_DEVICE = 1 };

  struct FormatRow {
    int cvType;
    int channels;
    int bytesPerChannel;
  };

  // Largest storage one buffer may ask for; larger requests throw std::length_error.
  static constexpr uint64_t kMaxBytes = uint64_t(1) << 31;
  static constexpr unsigned kAlignment = 4096;
  // Returned by Cv2InternalFormat when no row has the OpenCV type.
  static constexpr int kNoFormat = 17;

  class Impl;

  HetMem();
  // A new continuous buffer; pixels are not cleared. Throws std::invalid_argument for a format
  // outside the table, std::length_error beyond kMaxBytes, std::bad_alloc when memory runs out.
  HetMem(unsigned width, unsigned height, unsigned format);
  explicit HetMem(Impl* impl);
  HetMem(const HetMem& other);
  HetMem(HetMem&& other) noexcept;
  ~HetMem();
  HetMem& operator=(const HetMem& other);
  HetMem& operator=(HetMem&& other) noexcept;

  // Top-left view sharing the storage; the image library's range check throws when too large.
  HetMem operator()(int width, int height) const;

  cv::Mat& Mat();
  const cv::Mat& Mat() const;
  uint8_t* ptr();
  const uint8_t* ptr() const;
  uint8_t* ptr(int row);
  const uint8_t* ptr(int row) const;
  int width() const;
  int height() const;
  // Format index of the storage; -1 for a buffer without storage.
  int type() const;
  // Channel count of the storage's format; 0 without storage.
  int channels() const;
  // Row length in channel elements, including what lies outside a sub-view.
  int stride() const;
  bool isContinuous() const;
  bool empty() const;

  void copyTo(HetMem& dst) const;
  void copyTo(cv::Mat& dst) const;
  // A continuous copy with storage of its own; an empty buffer clones to an empty buffer.
  HetMem clone() const;
  // Makes this handle a view of width x height pixels of `format` at `data`, rows back to back,
  // kept alive by `owner` while the handle (or a copy) holds it: another's picture used in place.
  // Other handles of the old storage keep it. Throws std::invalid_argument like the constructor.
  void ShareStorage(std::shared_ptr<const void> owner, const uint8_t* data, unsigned width, unsigned height,
                    unsigned format);

  // Null for an index outside the table.
  static const FormatRow* FormatDesc(int format);
  static int Cv2InternalFormat(int cvType);

  // There is no device memory: both do nothing and return 1.
  int AllocateGpuMem();
  int UpdateMem(UpdateType);

private:
  Impl* impl_;
};

}  // namespace vmo
