// Image background: bilinear scaling once per picture size, 16.16 fixed-point blending per pixel.
#include "effects/ImageBackgroundEffect.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "effects/EffectRows.h"
#include "frames/VmoFrame.h"
#include "tools/picture_file.h"
#include "utils/os.h"

// Puts the person over a still picture. Create resolves the path, decodes the file and hands the
// image to a new effect; apply stretches it when the picture size changes and then blends row by
// row with integer weights. A relative path stays as it is when the program's folder is unknown.
std::string ImageBackgroundEffect::ResolvePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::string folder = vmo::os::ExecutableDir();
  if (folder.empty()) return path;
  return folder + "/" + path;
}

std::unique_ptr<ImageBackgroundEffect> ImageBackgroundEffect::Create(const char* path) {
  if (!path) return nullptr;
  // A picture whose header claims more than any background needs is refused before decoding.
  cv::Mat image = vmo::PictureFile::Read(ResolvePath(path), cv::IMREAD_COLOR);
  if (image.empty() || image.type() != CV_8UC3) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<ImageBackgroundEffect>(new ImageBackgroundEffect(std::move(image)));
}

int ImageBackgroundEffect::apply(const vmo::Frame& frame, cv::Mat picture) {
  // The scaled copy starts empty, so the first call fills it. This has to finish before the rows
  // run, since the workers read it.
  if (scaled_.cols != picture.cols || scaled_.rows != picture.rows)
    cv::resize(image_, scaled_, picture.size(), 0, 0, cv::INTER_LINEAR);
  // Alpha's division by 255 is folded into the factor: a fade of 1 gives 257, a fade of 0.5 gives
  // 128.
  const int f = static_cast<int>(Fade(frame) * 65536.0 / 255.0);
  const int channels = picture.channels();
  const cv::Mat& color = frame.colorOut.Mat();
  const cv::Mat& alpha = frame.alphaOut.Mat();
  vmo::effects::ForRows(picture.rows, [&](int row) {
    const uint8_t* c = color.ptr<uint8_t>(row);
    const uint8_t* a = alpha.ptr<uint8_t>(row);
    const uint8_t* s = scaled_.ptr<uint8_t>(row);
    uint8_t* o = picture.ptr<uint8_t>(row);
    for (int col = 0; col < picture.cols; ++col, c += 3, s += 3, o += channels) {
      // At A = 255 and F = 1 the weight is 65535, not 65536: 255 over 0 gives 254.
      const int w = a[col] * f;
      // The two weights add up to 65536, so the blend of two bytes stays within a byte.
      const int r = 65536 - w;
      Put(o, channels, static_cast<uint8_t>((c[0] * w + s[0] * r) / 65536),
          static_cast<uint8_t>((c[1] * w + s[1] * r) / 65536), static_cast<uint8_t>((c[2] * w + s[2] * r) / 65536));
    }
  });
  return 0;
}
