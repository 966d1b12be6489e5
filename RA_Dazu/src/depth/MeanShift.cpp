// Kernel mean-shift tracker over two window models of one kind.
#include "depth/MeanShift.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "depth/WindowHistogramModel.h"

// Follows a window over the planes by mean shift. Construction checks the window and both models,
// builds the elliptic kernel and then fills the target histogram with it, so the kernel has to
// exist before target->Compute. Track repeatedly fills the candidate at the current centre, turns
// the two histograms into pixel weights and moves the centre by their weighted mean offset. The
// centre and kernel persist between calls, so each Track starts where the last one ended.
MeanShift::MeanShift(const ModelPlanes& planes, Model* target, Model* candidate, int imageWidth, int imageHeight,
                     int top, int bottom, int left, int right)
    : cx_(0), cy_(0), windowWidth_(0), windowHeight_(0), imageWidth_(imageWidth), imageHeight_(imageHeight) {
  windowWidth_ = WindowHistogramModel::WindowExtent(left, right);
  windowHeight_ = WindowHistogramModel::WindowExtent(top, bottom);
  if (windowWidth_ < 3 || windowHeight_ < 3)
    throw std::invalid_argument("MeanShift: the window needs at least three rows and three columns");
  if (imageWidth < 1 || imageHeight < 1) throw std::invalid_argument("MeanShift: image size below 1");
  CheckModels(target, candidate);
  cx_ = static_cast<int>((static_cast<long long>(left) + right) / 2);
  cy_ = static_cast<int>((static_cast<long long>(top) + bottom) / 2);
  const size_t area = static_cast<size_t>(windowWidth_) * static_cast<size_t>(windowHeight_);
  kernel_.assign(area, 0.0f);
  kernelDerivative_.assign(area, 0.0f);
  weights_.assign(area, 0.0f);
  InitKernel();
  target->Compute(planes, kernel_.data(), cx_, cy_);
}

void MeanShift::CheckModels(const Model* target, const Model* candidate) const {
  if (target == nullptr || candidate == nullptr) throw std::invalid_argument("MeanShift: missing model");
  for (const Model* m : {target, candidate})
    if (m->GetWindowWidth() != windowWidth_ || m->GetWindowHeight() != windowHeight_)
      throw std::invalid_argument("MeanShift: model window differs from the tracker's");
  // UpdateWeights indexes both histograms with the same bin numbers, so their counts have to
  // match.
  if (target->GetBinCount() != candidate->GetBinCount())
    throw std::invalid_argument("MeanShift: models of different kinds");
}

void MeanShift::InitKernel() {
  const int hw = windowWidth_ / 2;
  const int hh = windowHeight_ / 2;
  size_t k = 0;
  for (int i = -hh; i <= hh; ++i) {
    for (int j = -hw; j <= hw; ++j, ++k) {
      // The minimum of three rows and columns makes both half sizes at least 1, which these
      // divisions rely on.
      const float a = static_cast<float>(i) / static_cast<float>(hh);
      const float b = static_cast<float>(j) / static_cast<float>(hw);
      const float r = static_cast<float>(static_cast<double>(b) * b + static_cast<double>(a) * a);
      if (std::sqrt(r) > 1.0f) {
        kernel_[k] = 0.0f;
        kernelDerivative_[k] = 0.0f;
      } else {
        // The profile falls linearly with the squared radius, so its slope is constant and the
        // derivative plane is just 1 inside the ellipse. Halfway out on one axis r = 0.25 and the
        // weight is 0.75.
        kernel_[k] = 1.0f - r;
        kernelDerivative_[k] = 1.0f;
      }
    }
  }
}

void MeanShift::UpdateWeights(const Model& target, const Model& candidate) {
  const int n = target.GetBinCount();
  ratio_.resize(static_cast<size_t>(n));
  for (int u = 0; u < n; ++u) {
    const float c = candidate.GetBin(u);
    // A bin the candidate lacks gets 0 instead of a division by zero. Target 0.4 against candidate
    // 0.1 gives 2, so pixels under-represented in the candidate pull harder.
    ratio_[static_cast<size_t>(u)] = c == 0.0f ? 0.0f : std::sqrt(target.GetBin(u) / c);
  }
  size_t k = 0;
  for (int r = 0; r < windowHeight_; ++r)
    for (int c = 0; c < windowWidth_; ++c, ++k)
      weights_[k] = ratio_[static_cast<size_t>(candidate.GetBinIndex(c, r))];
}

bool MeanShift::ComputeShift(int& dx, int& dy) const {
  const int hw = windowWidth_ / 2;
  const int hh = windowHeight_ / 2;
  float s = 0.0f, sx = 0.0f, sy = 0.0f;
  size_t k = 0;
  for (int i = -hh; i <= hh; ++i) {
    for (int j = -hw; j <= hw; ++j, ++k) {
      const float p = weights_[k] * kernelDerivative_[k];
      s += p;
      sx += p * static_cast<float>(j);
      sy += p * static_cast<float>(i);
    }
  }
  dx = dy = 0;
  if (s == 0.0f) return false;
  // Floor rounds towards minus infinity: a mean offset of 0.9 gives 0 and -0.2 gives -1.
  dx = static_cast<int>(std::floor(sx / s));
  dy = static_cast<int>(std::floor(sy / s));
  return true;
}

// The target histogram is only read here; the candidate is refilled in every round. Rounds end on
// a zero shift, on no weight, or at kMaxIterations, which also bounds a window held at the image
// edge while its shift stays non-zero.
void MeanShift::Track(const ModelPlanes& planes, Model* target, Model* candidate) {
  CheckModels(target, candidate);
  const int hw = windowWidth_ / 2;
  const int hh = windowHeight_ / 2;
  iterations_ = 0;
  while (iterations_ < kMaxIterations) {
    ++iterations_;
    candidate->Compute(planes, kernel_.data(), cx_, cy_);
    UpdateWeights(*target, *candidate);
    int dx = 0, dy = 0;
    if (!ComputeShift(dx, dy)) break;
    // The lower bound wins when the window is wider or taller than the image.
    cx_ = std::max(hw, std::min(imageWidth_ - 1 - hw, cx_ + dx));
    cy_ = std::max(hh, std::min(imageHeight_ - 1 - hh, cy_ + dy));
    if (dx == 0 && dy == 0) break;
  }
}

TrackBox MeanShift::Box() const {
  TrackBox box;
  box.left = cx_ - windowWidth_ / 2;
  box.right = cx_ + windowWidth_ / 2;
  box.top = cy_ - windowHeight_ / 2;
  box.bottom = cy_ + windowHeight_ / 2;
  return box;
}
