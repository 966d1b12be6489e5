// DepthSegmentTable: the two passes over the label map (resolution of uncertain segments, then
// statistics) and the contact lists of the first.
#include "legacy/DepthSegmentTable.h"

#include <opencv2/core/mat.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "legacy/PlaneChecks.h"
#include "modules/ConnectedScan.h"
#include "ue/UE_Config.h"

namespace {

// A contact's score: the mean difference divided by the number of contacts, so a long shared
// border with small steps wins over a short or steep one.
float Score(const SegmentContact& c) {
  // Ten contacts summing to 40 score 0.4, while two summing to 10 score 2.5, so the first wins.
  // The count is squared in 64 bits to avoid overflow.
  return static_cast<float>(c.sum) / static_cast<float>(static_cast<int64_t>(c.count) * c.count);
}

}  // namespace

void DepthSegmentTable::Init(int width, int height, const UE_Config* config) {
  CheckPlaneDimensions(width, height, "DepthSegmentTable::Init");
  if (!config) throw std::invalid_argument("DepthSegmentTable::Init: no configuration");
  const size_t area = size_t(width) * size_t(height);
  // Every pixel can open a segment at most once, so one record per pixel bounds the ids.
  segments_.assign(area, DepthSegment());
  sums_.assign(area, BlobSums());
  rootList_.assign(area, 0);
  segmentMap_.assign(area, 0);
  contactPool_.clear();
  config_ = config;
  width_ = width;
  height_ = height;
  area_ = static_cast<int32_t>(area);
  rootCount_ = 0;
  segmentsInUse_ = 0;
}

void DepthSegmentTable::Release() {
  segments_ = {};
  sums_ = {};
  rootList_ = {};
  segmentMap_ = {};
  contactPool_ = {};
  config_ = nullptr;
  width_ = height_ = area_ = 0;
  rootCount_ = segmentsInUse_ = 0;
}

int32_t DepthSegmentTable::FindRoot(int32_t id) const { return connected_scan::FindRoot(segments_.data(), id); }

// Records a touch between an uncertain segment (label 1) and a neighbour whose label is neither 1
// nor -1; other pairs are ignored. Entries are keyed by the neighbour's label, not its segment, so
// several pieces with one label add up in a single node. Both ids must be roots, as the list hangs
// on the root's record.
void DepthSegmentTable::AddContact(int32_t a, int32_t b, int32_t difference) {
  const int32_t la = segments_[a].label;
  const int32_t lb = segments_[b].label;
  int32_t owner;
  int32_t key;
  if (la == 1 && lb != -1 && lb != 1) {
    owner = a;
    key = lb;
  } else if (lb == 1 && la != -1 && la != 1) {
    owner = b;
    key = la;
  } else {
    return;
  }
  int32_t last = -1;
  for (int32_t n = segments_[owner].contacts; n >= 0; n = contactPool_[n].next) {
    SegmentContact& node = contactPool_[n];
    if (node.label == key) {
      node.sum += difference;
      ++node.count;
      return;
    }
    last = n;
  }
  const int32_t fresh = static_cast<int32_t>(contactPool_.size());
  // Lists link by pool index because growing the pool can move its nodes. The new node goes to the
  // tail, which keeps the order of first contact.
  contactPool_.push_back({key, difference, 1, -1});
  if (last < 0) {
    segments_[owner].contacts = fresh;
  } else {
    contactPool_[last].next = fresh;
  }
}

// Folds the removed segment's list into the kept one: equal labels add their sums and counts,
// other nodes are relinked. If both lists hold label 5 with sum 12 over 3 and sum 8 over 2, the
// kept node ends with 20 over 5.
void DepthSegmentTable::MergeContacts(DepthSegment& kept, DepthSegment& removed) {
  for (int32_t n = removed.contacts; n >= 0;) {
    // Read first, because moving the node overwrites its link.
    const int32_t next = contactPool_[n].next;
    const SegmentContact& node = contactPool_[n];
    int32_t last = -1;
    bool merged = false;
    for (int32_t k = kept.contacts; k >= 0; k = contactPool_[k].next) {
      SegmentContact& target = contactPool_[k];
      if (target.label == node.label) {
        target.sum += node.sum;
        target.count += node.count;
        merged = true;
        break;
      }
      last = k;
    }
    if (!merged) {
      // The node itself moves to the end of the kept list.
      contactPool_[n].next = -1;
      if (last < 0) {
        kept.contacts = n;
      } else {
        contactPool_[last].next = n;
      }
    }
    n = next;
  }
  removed.contacts = -1;
}

// Joins two segments and carries over what the current pass gathers: pixel statistics in the
// second pass, contact lists in the first. Lists are merged only when both sides are uncertain,
// since no other segment owns one.
int32_t DepthSegmentTable::UnionSegments(int32_t a, int32_t b, bool statistics) {
  DepthSegment* records = segments_.data();
  return connected_scan::UniteRoots(records, FindRoot(a), FindRoot(b), [&](DepthSegment& kept, DepthSegment& removed) {
    if (statistics) {
      // Subtracting the array base turns a record back into its id, which also indexes the running
      // sums.
      sums_[&kept - records].Merge(kept.stats, removed.stats, sums_[&removed - records]);
    } else if (kept.label == 1 && removed.label == 1) {
      MergeContacts(kept, removed);
    }
  });
}

// One raster scan that joins each pixel with its left and upper neighbours. It writes a segment id
// per pixel into segmentMap_; ids that lose a later union are resolved afterwards through their
// parents.
template <bool kStatistics, typename Fourth>
void DepthSegmentTable::Pass(const cv::Mat& z, const cv::Mat& fourth, std::span<const int32_t> labels) {
  DepthSegment* records = segments_.data();
  const int32_t limit = depthLimit_;
  const int16_t* depth = nullptr;
  const int16_t* depthUp = nullptr;
  const int32_t* lab = nullptr;
  const int32_t* labUp = nullptr;
  int32_t* map = nullptr;
  const int32_t* mapUp = nullptr;
  Fourth v;
  int y = 0;
  segmentsInUse_ = 0;

  auto row = [&](int r) {
    y = r;
    depth = z.ptr<int16_t>(r);
    lab = labels.data() + size_t(r) * width_;
    map = segmentMap_.data() + size_t(r) * width_;
    if (r > 0) {
      depthUp = z.ptr<int16_t>(r - 1);
      labUp = lab - width_;
      mapUp = map - width_;
    }
    v.Row(fourth, r);
  };
  // Pixels without depth join each other whatever their values. Others need the same label and a
  // step below the limit: with a limit of 30, 1000 joins 1029 but not 1030.
  auto joins = [limit](int32_t l, int zp, int32_t lq, int zq) {
    if (l == -1) return lq == -1;
    return lq == l && std::abs(zp - zq) < limit;
  };
  auto unite = [this](int32_t a, int32_t b) { return UnionSegments(a, b, kStatistics); };
  auto visit = [&](int x, bool hasLeft, bool hasUp) {
    const int32_t l = lab[x];
    const int zp = depth[x];
    const bool joinLeft = hasLeft && joins(l, zp, lab[x - 1], depth[x - 1]);
    const bool joinUp = hasUp && joins(l, zp, labUp[x], depthUp[x]);
    int32_t root = connected_scan::JoinNeighbours(records, joinLeft, hasLeft ? map[x - 1] : 0, joinUp,
                                                  hasUp ? mapUp[x] : 0, unite);
    if (root >= 0) {
      if (kStatistics && l != -1) sums_[root].Add(records[root].stats, x, y, depth[x], v[x]);
    } else {
      // No neighbour joined, so a new segment opens as its own root. Every field is reset because
      // the records are reused by both passes and by later frames.
      root = segmentsInUse_++;
      DepthSegment& s = records[root];
      s.parent = root;
      s.label = l;
      s.state = 1;
      s.small = 0;
      s.moving = 0;
      s.movedPixels = 0;
      s.contacts = -1;
      if (kStatistics && l != -1) {
        sums_[root].Start(s.stats, x, y, depth[x], v[x]);
      } else {
        s.stats = blob();
        sums_[root] = BlobSums();
      }
    }
    map[x] = root;
    // Contacts matter only while uncertain segments are being resolved. Neighbours go through
    // FindRoot because their stored id may have been merged away, and a steep step between two
    // labels is not a contact.
    if constexpr (!kStatistics) {
      if (l == -1) return;
      if (hasLeft && lab[x - 1] != l && lab[x - 1] != -1 && std::abs(zp - depth[x - 1]) < limit)
        AddContact(root, FindRoot(map[x - 1]), std::abs(zp - depth[x - 1]));
      if (hasUp && labUp[x] != l && labUp[x] != -1 && std::abs(zp - depthUp[x]) < limit)
        AddContact(root, FindRoot(mapUp[x]), std::abs(zp - depthUp[x]));
    }
  };
  connected_scan::Scan(height_, width_, row, visit);
}

// Follows a single parent link, so PointAtRoots must have run first.
void DepthSegmentTable::RelabelPixels(std::span<int32_t> labels) {
  const DepthSegment* records = segments_.data();
  for (int32_t i = 0; i < area_; ++i) {
    const int32_t root = records[segmentMap_[i]].parent;
    segmentMap_[i] = root;
    labels[i] = records[root].label;
  }
}

// Gives each uncertain segment the label of its best-scoring contact. Contacts never carry 1 or
// -1, and scores use only the lists built in the scan, so the order in which segments are resolved
// does not matter. A segment without contacts stays at 1.
void DepthSegmentTable::ResolveUncertainSegments(const cv::Mat& z, std::span<int32_t> labels) {
  contactPool_.clear();
  Pass<false, connected_scan::NoValues>(z, z, labels);
  DepthSegment* records = segments_.data();
  connected_scan::PointAtRoots(records, segmentsInUse_);
  for (int32_t id = 0; id < segmentsInUse_; ++id) {
    DepthSegment& s = records[id];
    if (s.parent == id && s.label == 1 && s.contacts >= 0) {
      int32_t best = s.contacts;
      float bestScore = Score(contactPool_[best]);
      for (int32_t n = contactPool_[best].next; n >= 0; n = contactPool_[n].next) {
        const float score = Score(contactPool_[n]);
        // A strict comparison, so on a tie the contact found first wins.
        if (score < bestScore) {
          bestScore = score;
          best = n;
        }
      }
      s.label = contactPool_[best].label;
    }
    s.contacts = -1;
  }
  // Emptied only after every list head has been reset, so no segment keeps an index into the pool.
  contactPool_.clear();
  RelabelPixels(labels);
}

// Scans again with the labels the first pass rewrote, so a resolved segment can now join its
// neighbour of the same label and be measured with it. The matrix type selects how the fourth
// plane's values are read.
void DepthSegmentTable::ComputeSegmentStatistics(const cv::Mat& z, const cv::Mat& fourth, std::span<int32_t> labels) {
  if (!config_->fourth_plane_enable) {
    Pass<true, connected_scan::NoValues>(z, fourth, labels);
  } else if (fourth.type() == CV_16UC1) {
    Pass<true, connected_scan::PlaneValues<uint16_t>>(z, fourth, labels);
  } else {
    Pass<true, connected_scan::PlaneValues<int16_t>>(z, fourth, labels);
  }
  DepthSegment* records = segments_.data();
  connected_scan::PointAtRoots(records, segmentsInUse_);
  rootCount_ = 0;
  for (int32_t id = 0; id < segmentsInUse_; ++id) {
    DepthSegment& s = records[id];
    // Merged segments have already handed their sums to the root.
    if (s.parent != id) continue;
    sums_[id].Finish(s.stats);
    // A segment below the minimum size falls back to label 1 and is flagged, but still enters the
    // root list.
    if (s.stats.pixelCount < minimumSize_) {
      s.small = 1;
      s.label = 1;
    }
    rootList_[rootCount_++] = id;
  }
  RelabelPixels(labels);
}

// Edits labels in place. The depth and size limits are copied once, so both passes use the same
// values, and the uncertain segments must be resolved before the statistics are taken.
void DepthSegmentTable::Build(const cv::Mat& z, const cv::Mat& fourth, std::span<int32_t> labels) {
  if (!config_) throw std::logic_error("DepthSegmentTable::Build before Init");
  CheckDepthPlane(z, width_, height_, "DepthSegmentTable::Build");
  CheckPlaneSize(labels.size(), width_, height_, "DepthSegmentTable::Build", "labels");
  if (config_->fourth_plane_enable &&
      ((fourth.type() != CV_16SC1 && fourth.type() != CV_16UC1) || fourth.dims != 2 || fourth.cols != width_ ||
       fourth.rows != height_))
    throw std::invalid_argument("DepthSegmentTable::Build: the fourth plane must be 16-bit " + std::to_string(width_) +
                                "x" + std::to_string(height_) + ", got " + std::to_string(fourth.cols) + "x" +
                                std::to_string(fourth.rows) + " type " + std::to_string(fourth.type()));
  depthLimit_ = config_->segment_depth_step;
  minimumSize_ = config_->segment_min_pixels;
  ResolveUncertainSegments(z, labels);
  ComputeSegmentStatistics(z, fourth, labels);
}
