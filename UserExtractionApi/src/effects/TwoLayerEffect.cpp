// Two layers: blend the person over the background by alpha and fade, then the layer over that.
#include "effects/TwoLayerEffect.h"

#include <opencv2/imgcodecs.hpp>

#include "tools/picture_file.h"

#include "effects/EffectRows.h"
#include "frames/VmoFrame.h"

// Stacks three images: a background, the person and a layer with its own alpha on top. Create
// loads both pictures and gives null if either fails its check; apply refuses a picture of another
// size, since nothing is scaled, then blends each pixel in two stages. Fade acts on the person
// alone, so at fade 0 the background and the layer remain.
std::unique_ptr<TwoLayerEffect> TwoLayerEffect::Create(const char* backgroundPath, const char* layerPath) {
  if (!backgroundPath || !layerPath) return nullptr;
  cv::Mat background = vmo::PictureFile::Read(backgroundPath, cv::IMREAD_COLOR);
  if (background.empty() || background.type() != CV_8UC3) return nullptr;
  cv::Mat layer = vmo::PictureFile::Read(layerPath, cv::IMREAD_UNCHANGED);
  // The blend reads 8-bit samples: a 16-bit four-channel layer is refused like a three-channel one.
  if (layer.empty() || layer.type() != CV_8UC4) return nullptr;
  return std::make_unique<TwoLayerEffect>(std::move(background), std::move(layer));
}

int TwoLayerEffect::apply(const vmo::Frame& frame, cv::Mat picture) {
  // Types are checked again because the rows step 3 bytes through the background and 4 through the
  // layer.
  if (background_.size() != picture.size() || layer_.size() != picture.size() || background_.type() != CV_8UC3 ||
      layer_.type() != CV_8UC4)
    return vmo::EFFECT_BAD_SIZE;
  const double fade = Fade(frame);
  const int channels = picture.channels();
  const cv::Mat& color = frame.colorOut.Mat();
  const cv::Mat& alpha = frame.alphaOut.Mat();
  vmo::effects::ForRows(picture.rows, [&](int row) {
    const uint8_t* c = color.ptr<uint8_t>(row);
    const uint8_t* a = alpha.ptr<uint8_t>(row);
    const uint8_t* b = background_.ptr<uint8_t>(row);
    const uint8_t* l = layer_.ptr<uint8_t>(row);
    uint8_t* o = picture.ptr<uint8_t>(row);
    for (int col = 0; col < picture.cols; ++col, c += 3, b += 3, l += 4, o += channels) {
      const double x = static_cast<double>(a[col] * (1.0f / 255.0f)) * fade;
      const double y = static_cast<double>(l[3] * (1.0f / 255.0f));
      // The first blend is cut to whole bytes before the second reads it. Background 100 and
      // person 200 at weight 0.5 give about 150; a layer value of 50 at alpha 51, weight 0.2, then
      // brings it to about 130.
      uint8_t t[3];
      for (int ch = 0; ch < 3; ++ch) t[ch] = static_cast<uint8_t>(static_cast<int>(b[ch] * (1.0 - x) + c[ch] * x));
      Put(o, channels, static_cast<uint8_t>(static_cast<int>(t[0] * (1.0 - y) + l[0] * y)),
          static_cast<uint8_t>(static_cast<int>(t[1] * (1.0 - y) + l[1] * y)),
          static_cast<uint8_t>(static_cast<int>(t[2] * (1.0 - y) + l[2] * y)));
    }
  });
  return 0;
}
