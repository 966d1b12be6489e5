// FastConnectedComponent: 4-connected labelling with a union-find table, and mask filters by
// component size and border contact.
//
// Each operation runs one sequential labelling pass (pixel (0,0), the rest of row 0, the rest of
// column 0, then rows 1.. from column 1), then resolves every pixel to its root in a parallel
// pass over row blocks. Output labels are root labels (the smallest provisional label of the
// component), -1 where there is none; they are not consecutive.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

class FastConnectedComponent {
 public:
  struct Entry {
    int32_t parent;
    int32_t size;  // meaningful for roots only; frozen when an entry stops being a root
  };

  FastConnectedComponent();
  ~FastConnectedComponent();

  // Regions of equal value of an 8-bit image; components under minimumSize stay -1.
  // count = the table size (an upper bound of the labels, not the number of components).
  void Run(const cv::Mat& image, int minimumSize, cv::Mat& labels, int& count);
  // Regions of CV_32S values whose neighbours differ by less than maximumDifference, inside the
  // 8-bit mask when one is given. largest = root of the biggest component (0 when none).
  void RunWithCustomCompare(const cv::Mat& values, int minimumSize, int maximumDifference, cv::Mat& labels,
                            int& largest, const cv::Mat* mask);
  // Components of the mask's equal nonzero values that reach minimumSize; -1 selects
  // (largest size - 1), any other negative value keeps every component.
  void FilterSmallCCFg(const cv::Mat& mask, int minimumSize, cv::Mat& labels);
  // As above with the threshold round(largest size x fraction).
  void FilterSmallCCFg(const cv::Mat& mask, float fraction, cv::Mat& labels);
  // Border bits of FilterFloatingFgBlobs.
  enum Border { kLeft = 1, kTop = 2, kRight = 4, kBottom = 8 };
  // As FilterSmallCCFg (int), keeping only components that touch a selected border; with
  // kBottom, also the row bottomMargin rows above the last one when 0 < bottomMargin < rows.
  void FilterFloatingFgBlobs(const cv::Mat& mask, int minimumSize, cv::Mat& labels, int borders, int bottomMargin);

  // The labelling passes; each returns (or leaves) the table size.
  int LabelEqualRegions(const cv::Mat& image);
  int LabelSimilarRegions(const cv::Mat& values, int maximumDifference, const cv::Mat* mask = nullptr);
  void LabelMaskRegions(const cv::Mat& mask);

  int FindRoot(int label) const;
  int Union(int a, int b);

  const std::vector<Entry>& Table() const { return table_; }
  const cv::Mat& ProvisionalLabels() const { return provisional_; }

 private:
  template <typename Rows>
  int LabelPass(int rows, int cols, Rows& access);
  int FilterThreshold(int minimumSize) const;
  void ResolveFiltered(int threshold, cv::Mat& labels, const std::vector<uint8_t>* anchored);

  std::vector<Entry> table_;
  cv::Mat provisional_;
};
