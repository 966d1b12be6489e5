// Frame conversion: YUYV in fixed point (vectorised), MJPEG with libjpeg-turbo, sizes checked before any read.
#include "avcapture/frame_convert.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <jpeglib.h>
#include <jerror.h>
#include <opencv2/imgproc.hpp>

#include "avcapture/capture_session.h"
#include "avcapture/yuyv_bgra.h"

namespace avc {

namespace {

constexpr int kMaxDimension = 8192;

bool sizeOk(const RawFrame& f) {
  return f.data && f.width > 0 && f.height > 0 && f.width <= kMaxDimension && f.height <= kMaxDimension;
}

// A view of a YUYV frame after checking that every row it claims lies inside the buffer.
bool yuyvView(const RawFrame& f, cv::Mat& view) {
  if (!sizeOk(f) || f.width % 2 != 0) return false;
  const uint64_t rowBytes = uint64_t(f.width) * 2;
  const uint64_t stride = f.bytesPerLine > 0 ? uint64_t(f.bytesPerLine) : rowBytes;
  if (stride < rowBytes) return false;
  if (uint64_t(f.size) < stride * uint64_t(f.height - 1) + rowBytes) return false;
  view = cv::Mat(f.height, f.width, CV_8UC2, const_cast<uint8_t*>(f.data), size_t(stride));
  return true;
}

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  bool truncated;
};

void onJpegError(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// Warnings are not printed; a frame cut short (USB loss) is refused rather than shown half grey.
void onJpegMessage(j_common_ptr c, int level) {
  auto* err = reinterpret_cast<JpegError*>(c->err);
  if (level < 0 && err->mgr.msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

// Decodes straight into BGR or BGRA (libjpeg-turbo's extended colour spaces). Only plain C state
// lives between setjmp and the library calls that may jump back.
bool decodeJpeg(const RawFrame& f, bool withAlpha, cv::Mat& out) {
  if (!sizeOk(f) || f.size < 4 || f.size > (size_t(64) << 20)) return false;
  if (f.data[0] != 0xFF || f.data[1] != 0xD8) return false;
  cv::Mat pic(f.height, f.width, withAlpha ? CV_8UC4 : CV_8UC3);
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onJpegError;
  err.mgr.emit_message = onJpegMessage;
  err.truncated = false;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, f.data, static_cast<unsigned long>(f.size));
  jpeg_read_header(&cinfo, TRUE);
  // A picture of another size would be cut or padded downstream: refuse it here.
  if (int(cinfo.image_width) != f.width || int(cinfo.image_height) != f.height) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = withAlpha ? JCS_EXT_BGRA : JCS_EXT_BGR;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pic.ptr<uint8_t>(int(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (err.truncated) return false;
  out = pic;
  return true;
}

}  // namespace

bool ConvertToBgra(const RawFrame& frame, cv::Mat& out) {
  if (frame.fourcc == kFourccYuyv) {
    cv::Mat view;
    if (!yuyvView(frame, view)) return false;
    YuyvToBgra(view, out);
    return true;
  }
  if (frame.fourcc == kFourccMjpeg || frame.fourcc == kFourccJpeg) {
    return decodeJpeg(frame, true, out);
  }
  return false;
}

bool BandedSample(const RawFrame& frame, SampleBuffer& sample) {
  cv::Mat view;
  if (frame.fourcc != kFourccYuyv || !yuyvView(frame, view)) return false;
  sample.width = frame.width;
  sample.height = frame.height;
  sample.bytesPerRow = size_t(frame.width) * 4;
  sample.baseAddress = nullptr;
  sample.presentationTimeNs = frame.timestampNs;
  sample.sequence = frame.sequence;
  sample.rowSource = &frame;
  sample.convertRows = [](const void* source, int y0, int y1, uint8_t* out, size_t stride) {
    const RawFrame& f = *static_cast<const RawFrame*>(source);
    const size_t inStride = f.bytesPerLine > 0 ? size_t(f.bytesPerLine) : size_t(f.width) * 2;
    YuyvRowsToBgra(f.data + size_t(y0) * inStride, inStride, out, stride, f.width, y1 - y0);
  };
  sample.convertRowsBgr = [](const void* source, int y0, int y1, uint8_t* out, size_t stride, bool mirror) {
    const RawFrame& f = *static_cast<const RawFrame*>(source);
    const size_t inStride = f.bytesPerLine > 0 ? size_t(f.bytesPerLine) : size_t(f.width) * 2;
    YuyvRowsToBgr(f.data + size_t(y0) * inStride, inStride, out, stride, f.width, y1 - y0, mirror);
  };
  return true;
}

bool ConvertToBgr(const RawFrame& frame, cv::Mat& out) {
  if (frame.fourcc == kFourccYuyv) {
    cv::Mat view;
    if (!yuyvView(frame, view)) return false;
    cv::cvtColor(view, out, cv::COLOR_YUV2BGR_YUYV);
    return true;
  }
  if (frame.fourcc == kFourccMjpeg || frame.fourcc == kFourccJpeg) {
    return decodeJpeg(frame, false, out);
  }
  return false;
}

bool EncodeYuyv(const cv::Mat& bgr, std::vector<uint8_t>& out) {
  if (bgr.empty() || bgr.type() != CV_8UC3 || bgr.cols % 2 || bgr.rows % 2) return false;
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  const uint8_t* y = i420.ptr<uint8_t>(0);
  const uint8_t* u = y + size_t(w) * h;
  const uint8_t* v = u + size_t(w / 2) * (h / 2);
  out.resize(size_t(w) * h * 2);
  for (int r = 0; r < h; ++r) {
    uint8_t* d = out.data() + size_t(r) * w * 2;
    const uint8_t* yr = y + size_t(r) * w;
    const uint8_t* ur = u + size_t(r / 2) * (w / 2);
    const uint8_t* vr = v + size_t(r / 2) * (w / 2);
    for (int c = 0; c < w; c += 2) {
      d[c * 2 + 0] = yr[c];
      d[c * 2 + 1] = ur[c / 2];
      d[c * 2 + 2] = yr[c + 1];
      d[c * 2 + 3] = vr[c / 2];
    }
  }
  return true;
}

bool EncodeMjpeg(const cv::Mat& bgr, std::vector<uint8_t>& out, int quality) {
  MjpegEncoder encoder;
  return encoder.encode(bgr, out, quality);
}

namespace {

// The library's memory of one picture (its "image" pool), taken from blocks that outlive the
// picture: released all at once when the picture ends, the same blocks serve the next one.
class PictureArena {
public:
  // libjpeg-turbo's SIMD code wants its rows and buffers on 32-byte boundaries.
  static constexpr size_t kAlign = 32;

  static size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

  // Null when the system has no memory left.
  void* take(size_t n) {
    n = roundUp(std::max<size_t>(n, 1), kAlign);
    for (; block_ < blocks_.size(); ++block_, used_ = 0) {
      Block& b = blocks_[block_];
      if (used_ + n <= b.size) {
        void* p = b.bytes.get() + used_;
        used_ += n;
        return p;
      }
    }
    const size_t size = std::max(n, kBlockBytes);
    Block b{std::unique_ptr<uint8_t, Free>(static_cast<uint8_t*>(std::aligned_alloc(kAlign, size))), size};
    if (!b.bytes) return nullptr;
    blocks_.push_back(std::move(b));
    block_ = blocks_.size() - 1;
    used_ = n;
    return blocks_.back().bytes.get();
  }
  void releaseAll() { block_ = used_ = 0; }

private:
  static constexpr size_t kBlockBytes = 256 << 10;
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  struct Block {
    std::unique_ptr<uint8_t, Free> bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
  size_t block_ = 0, used_ = 0;
};

constexpr size_t kFirstOutputRoom = 64 << 10;

}  // namespace

struct MjpegEncoder::State {
  jpeg_compress_struct cinfo;
  JpegError err;
  jpeg_destination_mgr dest;
  std::vector<uint8_t>* out = nullptr;
  bool outOfMemory = false;
  PictureArena arena;
  // The library's own memory methods, which keep serving its long-lived pool.
  jpeg_memory_mgr library;

  static State& of(j_common_ptr c) { return *static_cast<State*>(c->client_data); }

  // Requests for the picture's pool come here; the rest go to the library's own manager. The
  // arrays are laid out as the library's own are: row pointers, then rows of a width rounded up to
  // 64 samples (its SIMD code may read and write up to there).
  static void* allocSmall(j_common_ptr c, int pool, size_t n) {
    State& s = of(c);
    if (pool != JPOOL_IMAGE) return s.library.alloc_small(c, pool, n);
    void* p = s.arena.take(n);
    if (!p) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
    return p;
  }
  static void* allocLarge(j_common_ptr c, int pool, size_t n) {
    State& s = of(c);
    if (pool != JPOOL_IMAGE) return s.library.alloc_large(c, pool, n);
    return allocSmall(c, pool, n);
  }
  static JSAMPARRAY allocSamples(j_common_ptr c, int pool, JDIMENSION perRow, JDIMENSION rows) {
    State& s = of(c);
    if (pool != JPOOL_IMAGE) return s.library.alloc_sarray(c, pool, perRow, rows);
    const size_t width = PictureArena::roundUp(perRow, 2 * PictureArena::kAlign);
    auto* result = static_cast<JSAMPARRAY>(allocSmall(c, pool, size_t(rows) * sizeof(JSAMPROW)));
    auto* samples = static_cast<JSAMPLE*>(allocSmall(c, pool, size_t(rows) * width));
    for (JDIMENSION r = 0; r < rows; ++r) result[r] = samples + size_t(r) * width;
    return result;
  }
  static JBLOCKARRAY allocBlocks(j_common_ptr c, int pool, JDIMENSION perRow, JDIMENSION rows) {
    State& s = of(c);
    if (pool != JPOOL_IMAGE) return s.library.alloc_barray(c, pool, perRow, rows);
    auto* result = static_cast<JBLOCKARRAY>(allocSmall(c, pool, size_t(rows) * sizeof(JBLOCKROW)));
    auto* blocks = static_cast<JBLOCKROW>(allocSmall(c, pool, size_t(rows) * perRow * sizeof(JBLOCK)));
    for (JDIMENSION r = 0; r < rows; ++r) result[r] = blocks + size_t(r) * perRow;
    return result;
  }
  static void freePool(j_common_ptr c, int pool) {
    State& s = of(c);
    if (pool == JPOOL_IMAGE) s.arena.releaseAll();
    s.library.free_pool(c, pool);
  }

  // The output goes straight into the caller's vector, which keeps its room for the next picture.
  static void startOutput(j_compress_ptr c) {
    State& s = of(reinterpret_cast<j_common_ptr>(c));
    if (!s.grow(std::max(s.out->capacity(), kFirstOutputRoom), 0)) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
  }
  static boolean moreOutput(j_compress_ptr c) {
    State& s = of(reinterpret_cast<j_common_ptr>(c));
    if (!s.grow(2 * s.out->size(), s.out->size())) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
    return TRUE;
  }
  static void endOutput(j_compress_ptr c) {
    State& s = of(reinterpret_cast<j_common_ptr>(c));
    s.out->resize(s.out->size() - s.dest.free_in_buffer);
  }
  // The output vector at `size` bytes, writing on from `at`; false when there is no memory for it.
  bool grow(size_t size, size_t at) {
    try {
      out->resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    dest.next_output_byte = out->data() + at;
    dest.free_in_buffer = out->size() - at;
    return true;
  }
};

MjpegEncoder::MjpegEncoder() : s_(std::make_unique<State>()) {}

MjpegEncoder::~MjpegEncoder() {
  if (s_->out) jpeg_destroy_compress(&s_->cinfo);
}

bool MjpegEncoder::encode(const cv::Mat& bgr, std::vector<uint8_t>& out, int quality) {
  if (bgr.empty() || bgr.type() != CV_8UC3) return false;
  State& s = *s_;
  jpeg_compress_struct& cinfo = s.cinfo;
  if (!s.out) {
    cinfo.err = jpeg_std_error(&s.err.mgr);
    s.err.mgr.error_exit = onJpegError;
    if (setjmp(s.err.jump)) return false;
    jpeg_create_compress(&cinfo);
    cinfo.client_data = &s;
    s.library = *cinfo.mem;
    cinfo.mem->alloc_small = State::allocSmall;
    cinfo.mem->alloc_large = State::allocLarge;
    cinfo.mem->alloc_sarray = State::allocSamples;
    cinfo.mem->alloc_barray = State::allocBlocks;
    cinfo.mem->free_pool = State::freePool;
    s.dest.init_destination = State::startOutput;
    s.dest.empty_output_buffer = State::moreOutput;
    s.dest.term_destination = State::endOutput;
    cinfo.dest = &s.dest;
  }
  s.out = &out;
  if (setjmp(s.err.jump)) {
    // Back to the state between pictures: the picture's memory is released for the next one.
    jpeg_abort_compress(&cinfo);
    return false;
  }
  cinfo.image_width = JDIMENSION(bgr.cols);
  cinfo.image_height = JDIMENSION(bgr.rows);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(bgr.ptr<uint8_t>(int(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace avc
