// Fast guided filter (He and Sun): linear coefficients from box statistics at a reduced size,
// scaled back up and applied to the full-size guide. Every buffer is kept from frame to frame.
#include "engine/edge_refiner.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace vmo::ml {

namespace {
// Window radius at the work size and regularisation: small enough to follow hair, large enough
// that flat picture regions keep the network's matte.
constexpr int kRadius = 5;
constexpr float kEps = 1e-3f;
constexpr float kToUnit = static_cast<float>(1.0 / 255);

// One output row of an area shrink: the weighted source rows summed into `acc`, then the
// weighted cells of `acc` for each output position.
template <typename T>
void shrinkRow(const cv::Mat& src, int oy, const InputScaler::AxisTable& ax, const InputScaler::AxisTable& ay,
               std::vector<float>& acc, float* out, int outWidth) {
  const float* wy = &ay.weights[static_cast<size_t>(oy) * ay.taps];
  const int firstRow = ay.first[static_cast<size_t>(oy)];
  std::fill(acc.begin(), acc.end(), 0.0f);
  for (int k = 0; k < ay.taps; ++k) {
    if (wy[k] == 0.0f) continue;
    const T* row = src.ptr<T>(firstRow + k);
    for (size_t x = 0; x < acc.size(); ++x) acc[x] += wy[k] * static_cast<float>(row[x]);
  }
  for (int ox = 0; ox < outWidth; ++ox) {
    const float* wx = &ax.weights[static_cast<size_t>(ox) * ax.taps];
    const float* s = acc.data() + ax.first[static_cast<size_t>(ox)];
    float sum = 0;
    for (int k = 0; k < ax.taps; ++k) sum += wx[k] * s[k];
    out[ox] = sum;
  }
}

}  // namespace

void EdgeRefiner::resize(cv::Size full, cv::Size work) {
  full_ = full;
  work_ = work;
  for (cv::Mat* m : {&small_, &p_, &meanI_, &meanP_, &corrIp_, &varI_, &a_, &b_}) m->create(work, CV_32F);
  if (work == full) return;
  InputScaler::BuildAxis(full.width, work.width, areaX_);
  InputScaler::BuildAxis(full.height, work.height, areaY_);
  MatteScaler::BuildAxis(work.width, full.width, lineX_);
  MatteScaler::BuildAxis(work.height, full.height, lineY_);
  acc_.assign(static_cast<size_t>(full.width), 0.0f);
  for (int i = 0; i < 2; ++i) {
    rowA_[i].assign(static_cast<size_t>(full.width), 0.0f);
    rowB_[i].assign(static_cast<size_t>(full.width), 0.0f);
  }
}

void EdgeRefiner::Refine(const cv::Mat& bgr, cv::Mat& alpha) {
  CV_Assert(bgr.type() == CV_8UC3 && alpha.type() == CV_8UC1 && bgr.size() == alpha.size());
  const cv::Size full = bgr.size();
  const double scale = std::min(1.0, static_cast<double>(kWorkWidth) / full.width);
  const cv::Size work(std::max(1, cvRound(full.width * scale)), std::max(1, cvRound(full.height * scale)));
  if (full != full_ || work != work_) resize(full, work);

  cv::cvtColor(bgr, gray_, cv::COLOR_BGR2GRAY);
  gray_.convertTo(guide_, CV_32F, 1.0 / 255);
  if (work == full) {
    alpha.convertTo(p_, CV_32F, 1.0 / 255);
    coefficients(guide_);
  } else {
    shrink(alpha);
    coefficients(small_);
  }
  apply(alpha);
}

void EdgeRefiner::shrink(const cv::Mat& alpha) {
  if (full_.width == 2 * work_.width && full_.height == 2 * work_.height) {
    // Halving, the common case (1280x720): each output the mean of a 2x2 cell, summed in
    // cv::resize's order and, for the matte, rounded as it rounds.
    for (int oy = 0; oy < work_.height; ++oy) {
      const float* g0 = guide_.ptr<float>(2 * oy);
      const float* g1 = guide_.ptr<float>(2 * oy + 1);
      const uint8_t* m0 = alpha.ptr<uint8_t>(2 * oy);
      const uint8_t* m1 = alpha.ptr<uint8_t>(2 * oy + 1);
      float* small = small_.ptr<float>(oy);
      float* p = p_.ptr<float>(oy);
      for (int x = 0; x < work_.width; ++x) {
        small[x] = ((g0[2 * x] + g0[2 * x + 1]) + (g1[2 * x] + g1[2 * x + 1])) * 0.25f;
        const int sum = m0[2 * x] + m0[2 * x + 1] + m1[2 * x] + m1[2 * x + 1];
        p[x] = static_cast<float>((sum + 2) >> 2) * kToUnit;
      }
    }
    return;
  }
  for (int oy = 0; oy < work_.height; ++oy) {
    shrinkRow<float>(guide_, oy, areaX_, areaY_, acc_, small_.ptr<float>(oy), work_.width);
    // The matte's average is rounded to 8 bits, as a resized 8-bit matte would be.
    float* p = p_.ptr<float>(oy);
    shrinkRow<uint8_t>(alpha, oy, areaX_, areaY_, acc_, p, work_.width);
    for (int x = 0; x < work_.width; ++x) p[x] = static_cast<float>(cv::saturate_cast<uint8_t>(p[x])) * kToUnit;
  }
}

void EdgeRefiner::coefficients(const cv::Mat& guide) {
  box_.Run(guide, meanI_, kRadius);
  box_.Run(p_, meanP_, kRadius);
  for (int y = 0; y < work_.height; ++y) {
    const float* I = guide.ptr<float>(y);
    const float* p = p_.ptr<float>(y);
    float* ip = corrIp_.ptr<float>(y);
    float* ii = varI_.ptr<float>(y);
    for (int x = 0; x < work_.width; ++x) {
      ip[x] = I[x] * p[x];
      ii[x] = I[x] * I[x];
    }
  }
  box_.Run(corrIp_, corrIp_, kRadius);
  box_.Run(varI_, varI_, kRadius);
  // a = cov(I, p) / (var(I) + eps), b = mean(p) - a mean(I)
  for (int y = 0; y < work_.height; ++y) {
    const float* mI = meanI_.ptr<float>(y);
    const float* mP = meanP_.ptr<float>(y);
    const float* ip = corrIp_.ptr<float>(y);
    const float* ii = varI_.ptr<float>(y);
    float* a = a_.ptr<float>(y);
    float* b = b_.ptr<float>(y);
    for (int x = 0; x < work_.width; ++x) {
      const float cov = ip[x] - mI[x] * mP[x];
      const float var = (ii[x] - mI[x] * mI[x]) + kEps;
      a[x] = cov / var;
      b[x] = mP[x] - a[x] * mI[x];
    }
  }
  box_.Run(a_, a_, kRadius);
  box_.Run(b_, b_, kRadius);
}

void EdgeRefiner::scaledRows(int y, const float*& a, const float*& b) {
  const int slot = y & 1;
  a = rowA_[slot].data();
  b = rowB_[slot].data();
  if (rowOf_[slot] == y) return;
  const float* sa = a_.ptr<float>(y);
  const float* sb = b_.ptr<float>(y);
  float* da = rowA_[slot].data();
  float* db = rowB_[slot].data();
  for (int x = 0; x < full_.width; ++x) {
    const int lo = lineX_.lo[static_cast<size_t>(x)], hi = lineX_.hi[static_cast<size_t>(x)];
    const float f = lineX_.frac[static_cast<size_t>(x)];
    da[x] = sa[lo] * (1.0f - f) + sa[hi] * f;
    db[x] = sb[lo] * (1.0f - f) + sb[hi] * f;
  }
  rowOf_[slot] = y;
}

void EdgeRefiner::apply(cv::Mat& alpha) {
  auto write = [&](int y, const float* a, const float* b) {
    const float* I = guide_.ptr<float>(y);
    uint8_t* out = alpha.ptr<uint8_t>(y);
    for (int x = 0; x < full_.width; ++x) {
      const float q = a[x] * I[x] + b[x];
      out[x] = cv::saturate_cast<uint8_t>(q * 255.0f);
    }
  };
  if (work_ == full_) {
    for (int y = 0; y < full_.height; ++y) write(y, a_.ptr<float>(y), b_.ptr<float>(y));
    return;
  }
  // Held rows belong to the last picture.
  rowOf_[0] = rowOf_[1] = -1;
  for (int y = 0; y < full_.height; ++y) {
    const int lo = lineY_.lo[static_cast<size_t>(y)], hi = lineY_.hi[static_cast<size_t>(y)];
    const float fy = lineY_.frac[static_cast<size_t>(y)];
    const float *topA, *topB, *bottomA, *bottomB;
    scaledRows(lo, topA, topB);
    if (hi == lo) {
      write(y, topA, topB);
      continue;
    }
    scaledRows(hi, bottomA, bottomB);
    const float* I = guide_.ptr<float>(y);
    uint8_t* out = alpha.ptr<uint8_t>(y);
    for (int x = 0; x < full_.width; ++x) {
      const float a = topA[x] * (1.0f - fy) + bottomA[x] * fy;
      const float b = topB[x] * (1.0f - fy) + bottomB[x] * fy;
      const float q = a * I[x] + b;
      out[x] = cv::saturate_cast<uint8_t>(q * 255.0f);
    }
  }
}

}  // namespace vmo::ml
