// FeatureDetection: the row scan for torso and neck, the head search above the neck and FindHead.
#include "head/FeatureDetection.h"

#include <algorithm>
#include <cstdlib>

#include "ue/ParamReaders.h"
#include "users/UserInformation.h"

namespace {

// A vertical run of user pixels above the neck: rows top..bottom in column x.
struct VerticalRun {
  int top = 0;
  int bottom = 0;
  int x = 0;
};

// Running sums of the segments chosen so far in one phase of the scan.
struct ScanState {
  int reference = 0;  // centre column of the last chosen segment
  int count = 0;
  int64_t sumFirst = 0;
  int64_t sumLast = 0;
  int64_t sumWidth = 0;
  int64_t sumCentre = 0;
  int previousWidth = 0;
  bool flag = false;
};

// The candidate (wider than `minWidth`) that best continues the chosen column: nearest to the last
// centre and to the mean centre; the first in column order on equal cost.
const RowSegment* ChooseSegment(const std::vector<RowSegment>& segments, int minWidth, const ScanState& s) {
  const RowSegment* best = nullptr;
  int64_t bestCost = 0;
  for (const RowSegment& seg : segments) {
    if (seg.last - seg.first <= minWidth) continue;
    const int64_t cx = (seg.first + seg.last) / 2;
    int64_t cost = (cx - s.reference) * (cx - s.reference);
    if (s.count > 0) {
      const int64_t mean = s.sumCentre / s.count;
      cost += (cx - mean) * (cx - mean);
    }
    if (!best || cost < bestCost) best = &seg, bestCost = cost;
  }
  return best;
}

}  // namespace

FeatureDetection::FeatureDetection(const vmo::SetupInfo& setup, const ParamMap& params)
    : FeatureDetectionBase(setup, params) {
  rowMaxGap_ = RequireIntParam(params, "features_max_gap");
  segmentDepthGap_ = RequireShortParam(params, "features_segment_depth_gap");
  headVerticalSegmentMaxLength_ = RequireIntParam(params, "features_head_vertical_segment_max_length");
  headHorizontalSegmentMaxGap_ = RequireIntParam(params, "features_head_horizontal_segment_max_gap");
  headCheckTextureEnable_ = RequireBoolParam(params, "features_head_check_texture_enable");
}

bool FeatureDetection::FindHead(const cv::Mat& depth, int frameMode, const cv::Mat& labels, int32_t user,
                                const blob& userBlob, FeatureRecord& head, BodyGeometry* detail, bool* detailFound,
                                const cv::Mat& texture) {
  if (frameMode != 0) return false;
  head.found = false;
  head.box = FeatureBox::Empty();
  // Maps of another size or type than the detector's would be read outside their planes.
  if (labels.type() != CV_32SC1 || depth.type() != CV_16SC1 || labels.cols != width_ || labels.rows != height_ ||
      depth.size() != labels.size())
    return false;
  const bool textureTest = headCheckTextureEnable_ && !texture.empty();
  if (textureTest && (texture.type() != CV_8UC1 || texture.size() != labels.size())) return false;

  // The caller's box held to the maps; the start points inside it.
  blob b = userBlob;
  b.top = std::max(b.top, 0);
  b.left = std::max(b.left, 0);
  b.bottom = std::min(b.bottom, height_ - 1);
  b.right = std::min(b.right, width_ - 1);
  if (b.pixelCount <= 0 || b.bottom < b.top || b.right < b.left) return false;
  b.mean0 = std::clamp(b.mean0, b.left, b.right);
  b.mean1 = std::clamp(b.mean1, b.top, b.bottom);

  BodyGeometry body;
  int result = FindTorsoAndNeck(depth, labels, user, b, body);
  if (result == kPass) result = FindHeadBox(depth, labels, user, b, body);
  if (result == kPass) result = CheckBody(labels, user, b, body);
  if (result == kPass && textureTest) result = CheckHeadTexture(texture, body);
  if (result != kPass) return false;

  head.box = body.head;
  head.found = true;
  if (detail) *detail = body;
  if (detailFound) *detailFound = true;
  return true;
}

int FeatureDetection::FindTorsoAndNeck(const cv::Mat& depth, const cv::Mat& labels, int32_t user, const blob& userBlob,
                                       BodyGeometry& body) {
  // The mode that last succeeded stays in front; a failed one goes to the back.
  int result = kNoTorso;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int y0 = userBlob.bottom;
    if (startOrder_[0] == 1) y0 = userBlob.mean1;
    if (startOrder_[0] == 2) y0 = userBlob.bottom - (userBlob.bottom - userBlob.top) / 4;
    result = ScanTorsoAndNeck(depth, labels, user, userBlob, userBlob.mean0, y0, body);
    if (result == kPass) return kPass;
    std::rotate(startOrder_.begin(), startOrder_.begin() + 1, startOrder_.end());
  }
  return result;
}

int FeatureDetection::ScanTorsoAndNeck(const cv::Mat& depth, const cv::Mat& labels, int32_t user, const blob& userBlob,
                                       int x0, int y0, BodyGeometry& body) const {
  if (userBlob.top >= y0) return kNoTorso;
  // A step below 1 would never leave its row.
  const int torsoStep = std::max(torsoStep_, 1), neckStep = std::max(neckStep_, 1);
  BodyGeometry g = body;
  std::vector<RowSegment> segments;

  // Upwards until a row is clearly narrower than the torso so far, twice running.
  int result = kNoTorso;
  ScanState s;
  s.reference = x0;
  for (int y = y0; result != kPass && y > userBlob.top; y -= torsoStep) {
    GetRowSegments(depth, labels, user, userBlob, y, segments);
    const RowSegment* seg = ChooseSegment(segments, minSegmentWidth_, s);
    if (!seg) continue;
    const int w = seg->last - seg->first, cx = (seg->first + seg->last) / 2;
    ++s.count;
    s.sumFirst += seg->first, s.sumLast += seg->last, s.sumWidth += w;
    if (s.flag && w < static_cast<int>(static_cast<float>(s.sumWidth / s.count) * torso_)) {
      g.torsoTop = y;
      g.torsoBottom = userBlob.bottom;
      g.torsoBoxRight = static_cast<int32_t>((s.sumLast / s.count + seg->last) / 2);
      g.torsoBoxLeft = static_cast<int32_t>((s.sumFirst / s.count + seg->first) / 2);
      result = CheckTorso(labels, user, g);
    }
    s.reference = cx;
    s.sumCentre += cx;
    s.flag = w < s.previousWidth;
    s.previousWidth = w;
  }
  if (result != kPass) return result;
  if (g.torsoTop <= userBlob.top) return kNoNeck;

  // Upwards from the torso top until a row narrower than a share of the torso, after a row that
  // did not narrow.
  result = kNoNeck;
  const int reference = s.reference;
  s = ScanState();
  s.reference = reference;
  const float neckLimit = static_cast<float>(g.torsoBoxRight - g.torsoBoxLeft) * neck_;
  for (int y = g.torsoTop; result != kPass && y > userBlob.top; y -= neckStep) {
    GetRowSegments(depth, labels, user, userBlob, y, segments);
    const RowSegment* seg = ChooseSegment(segments, minSegmentWidth_, s);
    if (!seg) continue;
    const int w = seg->last - seg->first, cx = (seg->first + seg->last) / 2;
    if (s.flag && static_cast<float>(w) < neckLimit) {
      g.neckRow = y;
      g.torsoRow = g.torsoTop;
      g.neckRight = seg->last;
      g.neckLeft = seg->first;
      g.torsoRight = g.torsoBoxRight;
      g.torsoLeft = g.torsoBoxLeft;
      result = CheckNeck(labels, user, g);
    }
    s.reference = cx;
    s.sumCentre += cx;
    ++s.count;
    s.flag = w >= s.previousWidth;
    s.previousWidth = w;
  }
  if (result == kPass) body = g;
  return result;
}

void FeatureDetection::GetRowSegments(const cv::Mat& depth, const cv::Mat& labels, int32_t user, const blob& userBlob,
                                      int y, std::vector<RowSegment>& segments) const {
  struct Run {
    int first;
    int last;
    bool join;
  };
  segments.clear();
  if (y < 0 || y >= labels.rows) return;
  const int32_t* label = labels.ptr<int32_t>(y);
  const int16_t* z = depth.ptr<int16_t>(y);
  const int begin = std::max(userBlob.left, 0), end = std::min(userBlob.right, labels.cols);

  std::vector<Run> runs;
  bool open = false;
  Run run{0, 0, false};
  int gap = rowMaxGap_;
  int lastDepth = -1;          // of the open run, or of the run that closed last (-1 after a gap)
  int previousLastDepth = -1;  // of the run before the open one
  bool joinNext = false;
  for (int x = begin; x < end; ++x) {
    const bool isUser = label[x] == user;
    if (isUser && !open) {
      open = true;
      run = Run{x, x, joinNext};
      previousLastDepth = lastDepth;
      lastDepth = z[x];
    } else if (isUser) {
      gap = rowMaxGap_;
      if (lastDepth > 0 && z[x] > 0 && std::abs(z[x] - lastDepth) > segmentDepthGap_) {
        // A depth step ends the run; the pixel belongs to no run. When the far side is back at
        // the depth of the run before, the nearer run between them joins both.
        joinNext = false;
        if (previousLastDepth > 0 && z[x] > lastDepth && std::abs(z[x] - previousLastDepth) <= segmentDepthGap_) {
          run.join = true;
          joinNext = true;
        }
        runs.push_back(run);
        open = false;
      } else {
        run.last = x;
        lastDepth = z[x];
      }
    } else if (open) {
      if (gap <= 0) {
        runs.push_back(run);
        open = false;
        lastDepth = -1;
        previousLastDepth = -1;
        joinNext = false;
      } else {
        --gap;
      }
    }
  }
  if (open) runs.push_back(run);

  for (const Run& r : runs) {
    if (r.join && !segments.empty())
      segments.back().last = r.last;
    else
      segments.push_back(RowSegment{r.first, r.last, y});
  }
}

int FeatureDetection::HeadBottomRow(const cv::Mat& depth, const cv::Mat& labels, int32_t user, const BodyGeometry& b,
                                    int blobLeft, int blobRight) const {
  const int x = (b.neckLeft + b.neckRight) / 2;
  if (b.neckRow < 0 || b.neckRow >= labels.rows || x < 0 || x >= labels.cols ||
      labels.at<int32_t>(b.neckRow, x) != user)
    return b.neckRow;
  const auto widthAt = [&](int y) {
    const int32_t* label = labels.ptr<int32_t>(y);
    int l = x, r = x;
    while (l - 1 > blobLeft && label[l - 1] == user) --l;
    while (r + 1 < blobRight && label[r + 1] == user) ++r;
    return r - l;
  };
  // Rows as wide as the neck test's limit are shoulders, not head.
  const float shoulders = static_cast<float>(b.torsoRight - b.torsoLeft) * neck_;
  int bottom = b.neckRow, widest = widthAt(b.neckRow), narrowest = -1;
  int previous = depth.at<int16_t>(b.neckRow, x);
  for (int y = b.neckRow + 1; y < std::min(b.torsoRow, labels.rows); ++y) {
    const int z = depth.at<int16_t>(y, x);
    if (labels.at<int32_t>(y, x) != user || previous <= 0 || z <= 0 || std::abs(z - previous) > segmentDepthGap_)
      break;
    previous = z;
    const int w = widthAt(y);
    if (static_cast<float>(w) >= shoulders) break;
    if (narrowest < 0) {
      // Still widening (or as wide): the head's middle, or below a neck row the neck and shoulders.
      if (w >= widest) {
        widest = w;
        continue;
      }
      narrowest = w;
      bottom = y;
    } else if (w > narrowest) {
      break;  // widening again after the chin: the shoulders
    } else if (w < narrowest) {
      narrowest = w;
      bottom = y;
    }
  }
  return bottom;
}

int FeatureDetection::FindHeadBox(const cv::Mat& depth, const cv::Mat& labels, int32_t user, const blob& userBlob,
                                  BodyGeometry& body) const {
  // The blob's edges, held to the maps for the steps called on their own.
  const int blobTop = std::max(userBlob.top, -1), blobLeft = std::max(userBlob.left, -1);
  const int blobRight = std::min(userBlob.right, labels.cols);

  // Vertical runs of user pixels from the head's bottom row upwards, without depth steps.
  std::vector<VerticalRun> runs;
  const int bottomRow = HeadBottomRow(depth, labels, user, body, blobLeft, blobRight);
  if (bottomRow >= 0 && bottomRow < labels.rows) {
    const int begin = std::max(body.neckLeft, 0), end = std::min(body.neckRight, labels.cols);
    for (int x = begin; x < end; ++x) {
      if (labels.at<int32_t>(bottomRow, x) != user) continue;
      int top = bottomRow;
      int previous = depth.at<int16_t>(bottomRow, x);
      for (int y = bottomRow - 1; y > blobTop; --y) {
        const int z = depth.at<int16_t>(y, x);
        if (labels.at<int32_t>(y, x) != user || previous <= 0 || z <= 0 || std::abs(z - previous) > segmentDepthGap_)
          break;
        top = y;
        previous = z;
      }
      if (bottomRow - top > headVerticalSegmentMaxLength_) runs.push_back(VerticalRun{top, bottomRow, x});
    }
  }

  // Neighbouring columns form one group, represented by its longest run.
  std::vector<VerticalRun> groups;
  if (runs.empty()) groups.push_back(VerticalRun{});
  for (size_t i = 0; i < runs.size(); ++i) {
    const VerticalRun& r = runs[i];
    if (i > 0 && r.x - runs[i - 1].x < headHorizontalSegmentMaxGap_) {
      VerticalRun& g = groups.back();
      if (r.bottom - r.top > g.bottom - g.top) g = r;
    } else {
      groups.push_back(r);
    }
  }

  // Each group's candidate spans its widest row in the middle half of its run.
  std::vector<FeatureBox> candidates;
  for (const VerticalRun& g : groups) {
    const int q = (g.bottom - g.top) / 4;
    int left = g.x, right = g.x;
    for (int y = g.top + q; y < g.bottom - q; ++y) {
      const int32_t* label = labels.ptr<int32_t>(y);
      int l = g.x, r = g.x;
      while (l - 1 > blobLeft && label[l - 1] == user) --l;
      while (r + 1 < blobRight && label[r + 1] == user) ++r;
      if (r - l > right - left) left = l, right = r;
    }
    if (left < right) {
      FeatureBox box;
      box.top = g.top, box.bottom = g.bottom, box.right = right, box.left = left;
      candidates.push_back(box);
    }
  }

  // A candidate centred inside an earlier box widens that box.
  std::vector<FeatureBox> boxes;
  for (const FeatureBox& c : candidates) {
    const int centre = (c.right + c.left) / 2;
    auto into = std::find_if(boxes.begin(), boxes.end(),
                             [&](const FeatureBox& b) { return b.left <= centre && centre < b.right; });
    if (into == boxes.end()) {
      boxes.push_back(c);
      continue;
    }
    into->top = std::min(into->top, c.top), into->left = std::min(into->left, c.left);
    into->bottom = std::max(into->bottom, c.bottom), into->right = std::max(into->right, c.right);
  }

  FeatureBox& head = body.head;
  head.top = height_ - 1, head.bottom = 0, head.right = 0, head.left = width_ - 1;
  for (const FeatureBox& b : boxes) {
    if (CheckHeadBox(labels, user, userBlob, b, body) != kPass) continue;
    head.top = std::min(head.top, b.top), head.left = std::min(head.left, b.left);
    head.bottom = std::max(head.bottom, b.bottom), head.right = std::max(head.right, b.right);
  }
  return CheckHeadBox(labels, user, userBlob, head, body);
}
