// libjpeg and libpng behind two calls; their errors come back as text instead of ending the program.
#include "PictureEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace tessivo {

namespace {

bool fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

bool checkFrame(const cv::Mat& bgr, std::string* why) {
  if (bgr.empty() || bgr.type() != CV_8UC3) return fail(why, "a frame that is not 8-bit BGR");
  return true;
}

// libjpeg reports errors through a callback that must not return: it jumps back here.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void jpegFailed(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->text);
  std::longjmp(error->jump, 1);
}

// Runs with only plain C objects in scope, as longjmp requires.
bool compressJpeg(const cv::Mat& bgr, int quality, unsigned char** bytes, unsigned long* size, JpegError& error) {
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFailed;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, bytes, size);
  info.image_width = static_cast<JDIMENSION>(bgr.cols);
  info.image_height = static_cast<JDIMENSION>(bgr.rows);
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bgr.ptr<unsigned char>(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

bool writePng(std::FILE* file, const cv::Mat& bgr, const char** problem) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    *problem = "the PNG encoder cannot start";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *problem = "the PNG encoder failed";
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(bgr.cols), static_cast<png_uint_32>(bgr.rows), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  for (int y = 0; y < bgr.rows; ++y) png_write_row(png, bgr.ptr<png_byte>(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool PictureEncoder::EncodeJpeg(const cv::Mat& bgr, int quality, std::vector<uint8_t>& out, std::string* why) {
  if (!checkFrame(bgr, why)) return false;
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  JpegError error{};
  const bool ok = compressJpeg(bgr, quality, &bytes, &size, error);
  if (ok) out.assign(bytes, bytes + size);
  std::free(bytes);
  return ok || fail(why, std::string("the JPEG encoder failed: ") + error.text);
}

bool PictureEncoder::WritePng(const std::string& path, const cv::Mat& bgr, std::string* why) {
  if (!checkFrame(bgr, why)) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return fail(why, "cannot write " + path + ": " + std::strerror(errno));
  const char* problem = nullptr;
  const bool written = writePng(file, bgr, &problem);
  // A failed close (a full disk) leaves a cut file: that is a failure too.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::remove(path.c_str());
    return fail(why, "cannot write " + path + (problem ? std::string(": ") + problem : std::string()));
  }
  return true;
}

}  // namespace tessivo
