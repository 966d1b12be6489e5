// Frame conversion: YUYV in fixed point (vectorised for BGRA), MJPEG with libjpeg-turbo, sizes checked before any read.
#include "avcapture/frame_convert.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>
#include <opencv2/imgproc.hpp>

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
  if (bgr.empty() || bgr.type() != CV_8UC3) return false;
  cv::Mat pic = bgr.isContinuous() ? bgr : bgr.clone();
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onJpegError;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    // The library reallocated the buffer after setjmp: load the pointer from memory.
    std::free(*const_cast<unsigned char* volatile*>(&mem));
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = JDIMENSION(pic.cols);
  cinfo.image_height = JDIMENSION(pic.rows);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = pic.ptr<uint8_t>(int(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out.assign(mem, mem + memSize);
  std::free(mem);
  return true;
}

}  // namespace avc
