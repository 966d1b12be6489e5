// Kernel mean-shift tracker: moves a fixed-size window so that its histogram stays like the
// target learned at construction.
#pragma once

#include <vector>

#include "depth/Model.h"
#include "users/TrackingRecords.h"

class MeanShift {
 public:
  static constexpr int kMaxIterations = 50;

  // Centres the odd window of the box (top, bottom, left, right) and learns the target on the
  // planes. The models are not owned and must have been built with the same box. Throws
  // std::invalid_argument for a null model, a reversed box, a window of one row or one column
  // (the kernel would divide by zero) or models whose window differs.
  MeanShift(const ModelPlanes& planes, Model* target, Model* candidate, int imageWidth, int imageHeight, int top,
            int bottom, int left, int right);

  // Moves the window on the planes; the centre stays where the whole window fits the image.
  void Track(const ModelPlanes& planes, Model* target, Model* candidate);

  int Cx() const { return cx_; }
  int Cy() const { return cy_; }
  int WindowWidth() const { return windowWidth_; }
  int WindowHeight() const { return windowHeight_; }
  // Iterations of the last Track.
  int Iterations() const { return iterations_; }
  // The window as a box with inclusive ends.
  TrackBox Box() const;
  const std::vector<float>& Kernel() const { return kernel_; }
  const std::vector<float>& KernelDerivative() const { return kernelDerivative_; }

 private:
  void InitKernel();
  void UpdateWeights(const Model& target, const Model& candidate);
  // False when no weight lies under the ellipse: the shift is undefined and the window stays.
  bool ComputeShift(int& dx, int& dy) const;
  void CheckModels(const Model* target, const Model* candidate) const;

  std::vector<float> kernel_;
  std::vector<float> kernelDerivative_;
  std::vector<float> weights_;
  std::vector<float> ratio_;
  int cx_;
  int cy_;
  int windowWidth_;
  int windowHeight_;
  int imageWidth_;
  int imageHeight_;
  int iterations_ = 0;
};
