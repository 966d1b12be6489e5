// GraphWeightSource: the colour graph cut's terminal and neighbour weights over the whole processing frame.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "legacy/ColorHistoryView.h"
#include "legacy/GrabCutTerms.h"
#include "legacy/IGraphWeightSource.h"

// The components' classes are declared with the shared terms.

class GraphWeightSource final : public IGraphWeightSource {
public:
  // Copies the weights from the record (not owned, must outlive the source). Throws
  // std::invalid_argument for no record or a bad size.
  GraphWeightSource(int width, int height, const UE_Config* config);
  GraphWeightSource(const GraphWeightSource&) = delete;
  GraphWeightSource& operator=(const GraphWeightSource&) = delete;

  // Binds one frame: colour width x height x 3 bytes (B, G, R), labels width x height; components
  // switched off are null and their terms absent (similarity 1 without a histogram); the colour
  // history is read from `current`. Planes or components of another size throw
  // std::invalid_argument and leave the source as it was. Must not run while weights are added.
  void Prepare(std::span<const uint8_t> color, std::span<const uint8_t> labels, const PrepareRegions* regions,
               const ColorHistoryModel* colorHistory, const EdgeHistory* edgeHistory,
               const GrabCutColorModels* colorModels, const IntensityHistogram* lighting, UE_Data* current,
               UE_Data* previous);

  // The weight operations read the last prepared frame: before the first Prepare they throw
  // std::logic_error, a pixel outside the frame std::out_of_range, a plane that is not a
  // continuous width x height CV_32FC1 std::invalid_argument. They only read the source, so the
  // node and edge additions of one frame may run on two threads at once.
  std::pair<float, float> NodeWeights(int column, int row) const override;
  float HorizontalEdgeWeight(int column, int row) const override;
  float VerticalEdgeWeight(int column, int row) const override;
  void AddNodeWeights(cv::Mat& foreground, cv::Mat& background) const override;
  void AddEdgeWeights(cv::Mat& horizontal, cv::Mat& vertical) const override;
  const char* Name() const override { return "GraphWeight"; }

  // Contrast parameter of the prepared frame; -1 before the first Prepare.
  float Beta() const { return beta_; }
  static float ComputeBeta(std::span<const uint8_t> color, int width, int height);

private:
  std::pair<float, float> Node(int column, int row) const;
  float EdgeWeight(int p, int n, bool horizontal) const;
  void CheckPixel(int column, int row) const;
  void CheckPlane(const cv::Mat& plane, const char* what) const;

  const uint8_t* color_ = nullptr;
  const uint8_t* labels_ = nullptr;
  ColorHistoryView colorHistoryView_;
  GrabCutComponents components_;
  GrabCutTerms terms_;
  float beta_ = -1.0f;
  const UE_Config* config_;
  int32_t width_;
  int32_t height_;
  int32_t pixelCount_;
};
