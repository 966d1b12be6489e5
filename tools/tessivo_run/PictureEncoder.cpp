// libpng behind one call; its errors come back as text instead of ending the program.
#include "PictureEncoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
  // The fastest compression: the pixels are the same, and a picture costs the main job a few
  // frames' worth of processor time less.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  png_set_bgr(png);
  for (int y = 0; y < bgr.rows; ++y) png_write_row(png, bgr.ptr<png_byte>(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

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
