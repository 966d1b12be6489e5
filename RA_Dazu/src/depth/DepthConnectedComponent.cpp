// DepthConnectedComponent: scan, contacts, adoption of candidates, statistics and exclusion.
#include "depth/DepthConnectedComponent.h"

#include <opencv2/core/mat.hpp>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "modules/ConnectedScan.h"
#include "modules/TruncateToInt.h"
#include "ue/ParamReaders.h"

namespace {

// Largest labeller accepted: ids, indices and counts stay well inside int32.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// Candidates are the labels that own contact lists during the scan and look for a label to adopt
// afterwards.
bool IsCandidate(int32_t label) { return label == 2 || label == 3; }

// A contact's score: the mean step divided by the number of contacts, so a long border with
// small steps wins over a short or steep one. count x count leaves int32 on large borders.
float Score(const ComponentContact& c) {
  // With a mean step of 4, ten contacts (sum 40) score 40 / 100 = 0.4 and a single contact scores
  // 4, so the longer border wins. The count is at least 1 because entries are created with 1 and
  // only grow.
  return c.sum / static_cast<float>(static_cast<int64_t>(c.count) * c.count);
}

void CheckPlane(const cv::Mat& m, int type, int width, int height, const char* what) {
  if (m.dims != 2 || m.type() != type || m.cols != width || m.rows != height)
    throw std::invalid_argument(std::string("DepthConnectedComponent::Run: ") + what + " must be " +
                                std::to_string(width) + "x" + std::to_string(height) + " of type " +
                                std::to_string(type) + ", got " + std::to_string(m.cols) + "x" +
                                std::to_string(m.rows) + " of type " + std::to_string(m.type()));
}

}  // namespace

DepthConnectedComponent::DepthConnectedComponent(int width, int height) { Resize(width, height); }

std::unique_ptr<DepthConnectedComponent> DepthConnectedComponent::Create(int width, int height) {
  return std::make_unique<DepthConnectedComponent>(width, height);
}

void DepthConnectedComponent::Resize(int width, int height) {
  // The product is taken in 64 bits, and the test comes before any member changes, so a rejected
  // size leaves the labeller as it was.
  if (width < 1 || height < 1 || int64_t(width) * height > kMaxPixels)
    throw std::invalid_argument("DepthConnectedComponent: bad size " + std::to_string(width) + "x" +
                                std::to_string(height));
  const size_t area = size_t(width) * size_t(height);
  // Component 0 is reserved for pixels without depth, so a map in which every pixel opens its
  // own component needs one record more than it has pixels.
  components_.resize(area + 1);
  sums_.resize(area + 1);
  rootList_.resize(area + 1);
  componentIndex_.resize(area);
  width_ = width;
  height_ = height;
  area_ = static_cast<int32_t>(area);
  rootCount_ = 0;
  componentsInUse_ = 0;
  useInverseDepth_ = false;
  maximumDifference_ = 100.0f;
  // The closed-component filter and its size are not reset here; they keep their values across a
  // resize.
  minimumSize_ = 100;
}

void DepthConnectedComponent::Release() {
  components_ = {};
  sums_ = {};
  rootList_ = {};
  componentIndex_ = {};
  width_ = height_ = area_ = 0;
  rootCount_ = componentsInUse_ = 0;
}

void DepthConnectedComponent::ReadParams(const ParamMap& params) {
  minimumSize_ = RequireIntParam(params, "cc_min_size");
  useInverseDepth_ = RequireBoolParam(params, "cc_use_inverse_z");
  // The mode must be read first because it picks the key; the limit for the other mode is not
  // required.
  maximumDifference_ =
      RequireFloatParam(params, useInverseDepth_ ? "cc_max_inverse_z_difference" : "cc_max_z_difference");
  filterClosed_ = RequireBoolParam(params, "enable_filter_closed_cc");
  closedSize_ = RequireIntParam(params, "filter_closed_cc_size");
  rootCount_ = 0;
}

int32_t DepthConnectedComponent::FindRoot(int32_t id) const {
  return connected_scan::FindRoot(components_.data(), id);
}

// Works on any two member ids, since both are taken to their roots first. Adopt passes
// withContacts as false: by then the united components carry an adopted label, which is never a
// candidate's, so there are no lists to merge.
int32_t DepthConnectedComponent::UnionComponents(int32_t a, int32_t b, bool withContacts) {
  DepthComponent* records = components_.data();
  return connected_scan::UniteRoots(records, FindRoot(a), FindRoot(b),
                                    [&](DepthComponent& kept, DepthComponent& removed) {
                                      // The sums lie parallel to the records, so a record's offset
                                      // from the start is also the index of its sums.
                                      sums_[&kept - records].Merge(kept.stats, removed.stats, sums_[&removed - records]);
                                      if (withContacts && kept.label == removed.label && IsCandidate(kept.label))
                                        MergeContacts(kept, removed);
                                    });
}

// Files one close pixel pair under the candidate side, whichever argument that is; pairs without
// exactly one candidate are dropped.
void DepthConnectedComponent::AddContact(int32_t a, int32_t b, int32_t difference) {
  const int32_t la = components_[a].label;
  const int32_t lb = components_[b].label;
  if (la == -1 || la == 0 || lb == -1 || lb == 0) return;
  const bool aOwns = IsCandidate(la);
  if (aOwns == IsCandidate(lb)) return;  // neither is a candidate, or a 2 meets a 3
  const int32_t owner = aOwns ? a : b;
  const int32_t other = aOwns ? b : a;
  const int32_t otherLabel = aOwns ? lb : la;
  const int32_t otherRoot = FindRoot(other);
  std::vector<ComponentContact>& list = components_[owner].contacts;
  // The step goes to each entry of the neighbour's label up to the one for the same component.
  // With entries for components 7 and 9, both labelled 5, a step of 3 against 9 adds 3 to both,
  // while a step against 7 stops at the first.
  for (ComponentContact& e : list) {
    if (e.label != otherLabel) continue;
    e.sum += static_cast<float>(difference);
    ++e.count;
    // Compared by root, because the component stored in the entry may have been united with
    // another since.
    if (FindRoot(e.component) == otherRoot) return;
  }
  list.push_back({otherLabel, static_cast<float>(difference), 1, other});
}

// Carries the removed root's contacts over to the surviving candidate, walking the kept list as
// AddContact does; an entry whose component is not found there is appended.
void DepthConnectedComponent::MergeContacts(DepthComponent& kept, DepthComponent& removed) {
  for (const ComponentContact& e : removed.contacts) {
    const int32_t root = FindRoot(e.component);
    bool stopped = false;
    for (ComponentContact& k : kept.contacts) {
      if (k.label != e.label) continue;
      k.sum += e.sum;
      k.count += e.count;
      if (FindRoot(k.component) == root) {
        stopped = true;
        break;
      }
    }
    if (!stopped) kept.contacts.push_back(e);
  }
  removed.contacts.clear();
}

void DepthConnectedComponent::CheckInputs(const cv::Mat& depth, const cv::Mat& inverseDepth, const cv::Mat& labels,
                                          const cv::Mat* infrared) const {
  CheckPlane(depth, CV_16SC1, width_, height_, "depth");
  CheckPlane(labels, CV_32SC1, width_, height_, "labels");
  // An inverse-depth matrix that is passed in must fit even when the scan will not read it.
  if (useInverseDepth_ || !inverseDepth.empty()) CheckPlane(inverseDepth, CV_32FC1, width_, height_, "inverse depth");
  // Signed and unsigned 16-bit planes both pass; any other type is measured against the signed one
  // and fails.
  if (infrared && !infrared->empty())
    CheckPlane(*infrared, infrared->type() == CV_16UC1 ? CV_16UC1 : CV_16SC1, width_, height_, "infrared");
}

// Depth mode and infrared reader are template parameters, so the choice is made once per run
// rather than at each pixel.
template <bool kInverse, typename Infrared>
void DepthConnectedComponent::Scan(const cv::Mat& depth, const cv::Mat& inverseDepth, const cv::Mat& labels,
                                   const cv::Mat& infrared) {
  DepthComponent* records = components_.data();
  const float limit = maximumDifference_;
  const int16_t* z = nullptr;
  const int16_t* zUp = nullptr;
  const float* inv = nullptr;
  const float* invUp = nullptr;
  const int32_t* lab = nullptr;
  const int32_t* labUp = nullptr;
  int32_t* index = nullptr;
  const int32_t* indexUp = nullptr;
  Infrared ir;
  int y = 0;

  auto row = [&](int r) {
    y = r;
    z = depth.ptr<int16_t>(r);
    lab = labels.ptr<int32_t>(r);
    index = componentIndex_.data() + size_t(r) * width_;
    if constexpr (kInverse) inv = inverseDepth.ptr<float>(r);
    // Row 0 has no row above; visit reads these pointers only when hasUp is set.
    if (r > 0) {
      zUp = depth.ptr<int16_t>(r - 1);
      labUp = labels.ptr<int32_t>(r - 1);
      indexUp = index - width_;
      if constexpr (kInverse) invUp = inverseDepth.ptr<float>(r - 1);
    }
    ir.Row(infrared, r);
  };
  auto step = [&](int x, const int16_t* zq, const float* invq, int xq) {
    if constexpr (kInverse) {
      return std::fabs(inv[x] - invq[xq]);
    } else {
      (void)invq;
      return static_cast<float>(std::abs(int(z[x]) - int(zq[xq])));
    }
  };
  auto unite = [this](int32_t a, int32_t b) { return UnionComponents(a, b, true); };
  auto visit = [&](int x, bool hasLeft, bool hasUp) {
    const int32_t l = lab[x];
    // A pixel labelled -1 goes to component 0 and adds neither statistics nor contacts.
    if (l == -1) {
      index[x] = 0;
      return;
    }
    const float dLeft = hasLeft ? step(x, z, inv, x - 1) : 0.0f;
    const float dUp = hasUp ? step(x, zUp, invUp, x) : 0.0f;
    // The limit is exclusive: at 100, a step of 99 is close and one of 100 is not.
    const bool leftClose = hasLeft && dLeft < limit;
    const bool upClose = hasUp && dUp < limit;
    const bool leftJoins = leftClose && lab[x - 1] == l;
    const bool upJoins = upClose && labUp[x] == l;
    int32_t root = connected_scan::JoinNeighbours(records, leftJoins, hasLeft ? index[x - 1] : 0, upJoins,
                                                  hasUp ? indexUp[x] : 0, unite);
    const int32_t v = ir[x];
    // A negative root means that neither neighbour joined, so the pixel opens a component of its
    // own.
    if (root >= 0) {
      sums_[root].Add(records[root].stats, x, y, z[x], v);
    } else {
      // Records are reused from run to run, so each field is set again here, including the contact
      // list.
      root = componentsInUse_++;
      DepthComponent& c = records[root];
      c.parent = root;
      c.label = l;
      c.excluded = 0;
      c.moving = 0;
      c.movingCount = 0;
      c.contacts.clear();
      sums_[root].Start(c.stats, x, y, z[x], v);
    }
    // This id may stop being a root when later rows unite components; Finish replaces it with the
    // final root.
    index[x] = root;
    // Only a candidate on either side can make a contact; the rest is settled in AddContact.
    if (leftClose && !leftJoins && (IsCandidate(l) || IsCandidate(lab[x - 1])))
      AddContact(root, FindRoot(index[x - 1]), TruncateToInt(dLeft));
    // The neighbour's id is resolved again because the join above may have changed its root. Steps
    // are cut to whole numbers, so an inverse-depth step of 2.7 adds 2 to the sum but still counts
    // as one contact.
    if (upClose && !upJoins && (IsCandidate(l) || IsCandidate(labUp[x])))
      AddContact(root, FindRoot(indexUp[x]), TruncateToInt(dUp));
  };
  connected_scan::Scan(height_, width_, row, visit);
}

// Runs after the whole scan, when the contact lists are complete. Each candidate root takes the
// label of its lowest-scoring contact and is united with that component; a candidate without
// contacts keeps its own label.
void DepthConnectedComponent::Adopt() {
  DepthComponent* records = components_.data();
  for (int32_t id = 0; id < componentsInUse_; ++id) {
    DepthComponent& c = records[id];
    c.parent = FindRoot(id);
    if (c.parent != id || !IsCandidate(c.label)) continue;
    if (!c.contacts.empty()) {
      size_t best = 0;
      float bestScore = Score(c.contacts[0]);
      for (size_t i = 1; i < c.contacts.size(); ++i) {
        const float s = Score(c.contacts[i]);
        // Strictly less, so the earliest entry wins a tie.
        if (s < bestScore) {
          bestScore = s;
          best = i;
        }
      }
      const int32_t adopted = c.contacts[best].label;
      // Set before the union, because this component may be the surviving root, whose label Finish
      // writes to the pixels.
      c.label = adopted;
      UnionComponents(id, c.contacts[best].component, false);
      // The candidate can bridge several pieces of the adopted label, so the others it touched are
      // united as well; pieces already under the same root are skipped.
      for (const ComponentContact& e : c.contacts) {
        if (e.label == adopted && FindRoot(e.component) != FindRoot(id)) UnionComponents(id, e.component, false);
      }
    }
    c.contacts.clear();
  }
}

void DepthConnectedComponent::Finish(cv::Mat& labels) {
  DepthComponent* records = components_.data();
  // Adoption may have moved roots again. Once each record points straight at its root, the pixel
  // pass below needs a single look-up.
  connected_scan::PointAtRoots(records, componentsInUse_);
  rootCount_ = 0;
  for (int32_t id = 0; id < componentsInUse_; ++id) {
    DepthComponent& c = records[id];
    if (c.parent != id) continue;
    sums_[id].Finish(c.stats);
    const int32_t count = c.stats.pixelCount;
    // With sizes 100 and 350, a 200-pixel component labelled 4 is excluded only when the closed
    // filter is on, while one labelled 1 or 2 stays either way.
    if (count < minimumSize_ || (filterClosed_ && c.label > 2 && count < closedSize_)) {
      c.excluded = 1;
      c.label = -1;
    }
    // Excluded roots are listed too, and component 0, being its own root, comes first.
    rootList_[rootCount_++] = id;
  }
  for (int y = 0; y < height_; ++y) {
    int32_t* index = componentIndex_.data() + size_t(y) * width_;
    int32_t* lab = labels.ptr<int32_t>(y);
    for (int x = 0; x < width_; ++x) {
      // Pixels of an excluded component receive -1 here through their root's label, but their
      // index still names that root.
      const int32_t root = records[index[x]].parent;
      index[x] = root;
      lab[x] = records[root].label;
    }
  }
}

// The order matters: adoption needs every contact from the scan, and statistics are finished only
// after the last union.
void DepthConnectedComponent::Run(const cv::Mat& depth, const cv::Mat& inverseDepth, cv::Mat& labels,
                                  const cv::Mat* infrared) {
  CheckInputs(depth, inverseDepth, labels, infrared);
  // Without pixels there may be no record 0 to set up, so the run ends before touching it.
  if (area_ == 0) {
    componentsInUse_ = rootCount_ = 0;
    return;
  }
  // Id 0 is taken by the reserved component, so the scan hands out ids from 1.
  componentsInUse_ = 1;
  DepthComponent& reserved = components_[0];
  reserved.parent = 0;
  reserved.label = -1;
  reserved.stats = blob();
  reserved.excluded = reserved.moving = 0;
  reserved.movingCount = 0;
  reserved.contacts.clear();
  sums_[0] = BlobSums();

  const bool withInfrared = infrared && !infrared->empty();
  const cv::Mat noInfrared;
  const cv::Mat& ir = withInfrared ? *infrared : noInfrared;
  // Turns the run-time choices into template arguments; the tag's type, not its value, carries the
  // depth mode.
  auto scan = [&](auto inverse) {
    constexpr bool kInverse = decltype(inverse)::value;
    if (!withInfrared) {
      Scan<kInverse, connected_scan::NoValues>(depth, inverseDepth, labels, ir);
    } else if (ir.type() == CV_16UC1) {
      Scan<kInverse, connected_scan::PlaneValues<uint16_t>>(depth, inverseDepth, labels, ir);
    } else {
      Scan<kInverse, connected_scan::PlaneValues<int16_t>>(depth, inverseDepth, labels, ir);
    }
  };
  if (useInverseDepth_) {
    scan(std::true_type());
  } else {
    scan(std::false_type());
  }
  Adopt();
  Finish(labels);
}
