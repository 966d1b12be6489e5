// RectGraphCut: grid wiring, the two weight steps and their flow graph, and the max-flow search.
#include "modules/RectGraphCut.h"

#include <tbb/flow_graph.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <stdexcept>
#include <string>

#include "frames/VmoFrame.h"
#include "modules/GraphModules.h"

namespace {

constexpr int32_t kNone = -1;
constexpr int32_t kTerminal = -2;
constexpr int32_t kOrphan = -3;

}  // namespace

// The node-weight and edge-weight steps as two successors of one broadcast. A step's exception is
// kept and rethrown in the caller after the wait, so the graph stays usable.
template <typename T>
struct RectGraphCut<T>::Flow {
  using Msg = tbb::flow::continue_msg;

  // The step bodies capture this and the owner, so neither may move while the graph exists. The
  // two steps are joined only to start, so they can run at the same time and their calls into the
  // same GraphModules object can overlap.
  explicit Flow(RectGraphCut* owner)
      : start(graph),
        nodeStep(graph,
                 [this, owner](const Msg&) {
                   Guard(nodeError, [owner] { owner->NodeStep(); });
                   return Msg();
                 }),
        edgeStep(graph,
                 [this, owner](const Msg&) {
                   Guard(edgeError, [owner] { owner->EdgeStep(); });
                   return Msg();
                 }) {
    tbb::flow::make_edge(start, nodeStep);
    tbb::flow::make_edge(start, edgeStep);
  }

  template <typename Fn>
  static void Guard(std::exception_ptr& error, Fn fn) {
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
  }

  void Run() {
    nodeError = nullptr;
    edgeError = nullptr;
    start.try_put(Msg());
    graph.wait_for_all();
    // Both steps have finished here. If both failed, the node error is thrown and the edge error
    // is dropped.
    if (nodeError) std::rethrow_exception(nodeError);
    if (edgeError) std::rethrow_exception(edgeError);
  }

  // Declared before the nodes so that the nodes, which unregister from it, go first.
  tbb::flow::graph graph;
  tbb::flow::broadcast_node<Msg> start;
  tbb::flow::continue_node<Msg> nodeStep;
  tbb::flow::continue_node<Msg> edgeStep;
  std::exception_ptr nodeError;
  std::exception_ptr edgeError;
};

template <typename T>
RectGraphCut<T>::RectGraphCut(int width, int height, int border) {
  if (width < 1 || height < 1) {
    throw std::invalid_argument("RectGraphCut: picture " + std::to_string(width) + "x" + std::to_string(height) +
                                " has no pixels");
  }
  if (border < 1) throw std::invalid_argument("RectGraphCut: border must be at least 1");
  const int64_t gw = int64_t(width) + 2 * int64_t(border);
  const int64_t gh = int64_t(height) + 2 * int64_t(border);
  // The limit also keeps four times a node index within 32 bits. A 640 x 480 picture with border 1
  // needs 642 * 482 = 309444 nodes.
  if (gw * gh > kMaxNodes) throw std::invalid_argument("RectGraphCut: grid too large");
  width_ = width;
  height_ = height;
  border_ = border;
  W_ = static_cast<int32_t>(gw);
  H_ = static_cast<int32_t>(gh);
  N_ = W_ * H_;

  nodes_ = std::make_unique<Node[]>(static_cast<size_t>(N_));
  capacityGrid_ = cv::Mat::zeros(H_, 4 * W_, CV_32FC1);
  terminalGrid_ = cv::Mat::zeros(H_, W_, CV_32FC1);
  // Raw pointers into the two grids: later code may fill the matrices but must not reallocate
  // them. A freshly allocated cv::Mat has no row gaps, so node k can be addressed without knowing
  // its row.
  caps_ = capacityGrid_.ptr<T>();
  terminal_ = terminalGrid_.ptr<T>();
  for (vmo::HetMem* plane : {&nodeWeights_, &horizontalWeights_, &verticalWeights_}) {
    *plane = vmo::HetMem(static_cast<unsigned>(width), static_cast<unsigned>(height), vmo::HetMem::FMT_32FC1);
    plane->Mat().setTo(cv::Scalar(0));
  }
  paddedHorizontal_ = cv::Mat::zeros(H_, W_ + 1, CV_32FC1);
  paddedVertical_ = cv::Mat::zeros(H_ + 1, W_, CV_32FC1);
  // The order up, right, down, left is shared by offsets_, reverse_ and the four capacities that
  // RebuildCapacities writes for a node; they have to change together.
  offsets_[0] = -W_;
  offsets_[1] = 1;
  offsets_[2] = W_;
  offsets_[3] = -1;
  for (int32_t k = 0; k < N_; ++k) nodes_[k] = Node{0, kNone, kNone, kNone, 0, 0, 0};
  flow_ = std::make_unique<Flow>(this);
  Reset();
}

// Defined here because unique_ptr needs the complete Flow type to delete it.
template <typename T>
RectGraphCut<T>::~RectGraphCut() = default;

// Leaves the node array and the grids as they are; wired_ = 0 lets SetupNodes run again, and
// built_ = false sends the next Run through its first-frame branch.
template <typename T>
void RectGraphCut<T>::Reset() {
  wired_ = 0;
  queueFirst_ = queueLast_ = kNone;
  orphanTop_ = kNone;
  time_ = 0;
  built_ = false;
}

template <typename T>
void RectGraphCut<T>::ResetQueues() {
  queueFirst_ = queueLast_ = kNone;
  orphanTop_ = kNone;
  time_ = 0;
}

template <typename T>
void RectGraphCut<T>::CheckNodeWeights(const cv::Mat& nodeWeights) const {
  if (nodeWeights.type() != CV_32FC1 || nodeWeights.cols != width_ || nodeWeights.rows != height_) {
    throw std::invalid_argument("RectGraphCut: node weights must be " + std::to_string(width_) + "x" +
                                std::to_string(height_) + " 32-bit float");
  }
}

template <typename T>
void RectGraphCut<T>::SetupNodes(const cv::Mat& nodeWeights) {
  CheckNodeWeights(nodeWeights);
  if (wired_ != 0) throw std::logic_error("RectGraphCut::SetupNodes: nodes already set up, Reset first");
  nodeWeights.copyTo(terminalGrid_(cv::Rect(border_, border_, width_, height_)));
  wired_ = N_;
}

// MaxFlow uses up the terminal weights and the capacities in place, so both have to be filled
// again before each search.
template <typename T>
void RectGraphCut<T>::SetNodeWeights(const cv::Mat& nodeWeights) {
  CheckNodeWeights(nodeWeights);
  nodeWeights.copyTo(terminalGrid_(cv::Rect(border_, border_, width_, height_)));
}

template <typename T>
void RectGraphCut<T>::SetEdgeWeights(const cv::Mat& horizontal, const cv::Mat& vertical) {
  if (horizontal.type() != CV_32FC1 || horizontal.rows != H_ || horizontal.cols != W_ + 1 ||
      vertical.type() != CV_32FC1 || vertical.rows != H_ + 1 || vertical.cols != W_) {
    throw std::invalid_argument("RectGraphCut::SetEdgeWeights: grids must be " + std::to_string(H_) + "x" +
                                std::to_string(W_ + 1) + " and " + std::to_string(H_ + 1) + "x" +
                                std::to_string(W_) + " 32-bit float (rows x columns)");
  }
  RebuildCapacities(horizontal, vertical);
}

// Each neighbouring pair has one weight, used as the capacity in both directions: h[6] becomes the
// right arc of column 5 and the left arc of column 6.
template <typename T>
void RectGraphCut<T>::RebuildCapacities(const cv::Mat& horizontal, const cv::Mat& vertical) {
  // Arcs that touch the ring stay 0 whatever the grids hold: a tree that reached the ring could
  // step outside the arrays.
  capacityGrid_.setTo(cv::Scalar(0));
  const int top = border_, bottom = border_ + height_ - 1, left = border_, right = border_ + width_ - 1;
  for (int r = top; r <= bottom; ++r) {
    const T* h = horizontal.ptr<T>(r);
    const T* vUp = vertical.ptr<T>(r);
    const T* vDown = vertical.ptr<T>(r + 1);
    for (int c = left; c <= right; ++c) {
      T* cap = Cap(r * W_ + c);
      cap[0] = r > top ? vUp[c] : T(0);
      cap[1] = c < right ? h[c + 1] : T(0);
      cap[2] = r < bottom ? vDown[c] : T(0);
      cap[3] = c > left ? h[c] : T(0);
    }
  }
}

template <typename T>
void RectGraphCut<T>::ComputeNodeWeights() {
  modules_->PreUpdateNodes(*frame_);
  nodeWeights_.Mat().setTo(cv::Scalar(0));
  modules_->AddNodeWeights(*frame_, nodeWeights_);
}

template <typename T>
void RectGraphCut<T>::ComputeEdgeWeights() {
  modules_->PreUpdateEdges(*frame_);
  horizontalWeights_.Mat().setTo(cv::Scalar(0));
  verticalWeights_.Mat().setTo(cv::Scalar(0));
  modules_->AddEdgeWeights(*frame_, horizontalWeights_, verticalWeights_);
  // Column 0 of the horizontal plane and row 0 of the vertical plane have no pair in the picture.
  if (width_ > 1) {
    // Plane column x goes to padded column border_ + x: for width 640 and border 1, columns 1 to
    // 639 land in 2 to 640. Entries outside the copied area stay 0 from the constructor.
    horizontalWeights_.Mat()(cv::Rect(1, 0, width_ - 1, height_))
        .copyTo(paddedHorizontal_(cv::Rect(border_ + 1, border_, width_ - 1, height_)));
  }
  if (height_ > 1) {
    verticalWeights_.Mat()(cv::Rect(0, 1, width_, height_ - 1))
        .copyTo(paddedVertical_(cv::Rect(border_, border_ + 1, width_, height_ - 1)));
  }
}

// Can run alongside EdgeStep. This step writes nodeWeights_ and terminalGrid_, the other one the
// edge planes, the padded grids and capacityGrid_; the two sets have to stay apart, since no lock
// guards them.
template <typename T>
void RectGraphCut<T>::NodeStep() {
  ComputeNodeWeights();
  SetNodeWeights(nodeWeights_.Mat());
}

template <typename T>
void RectGraphCut<T>::EdgeStep() {
  ComputeEdgeWeights();
  RebuildCapacities(paddedHorizontal_, paddedVertical_);
}

template <typename T>
void RectGraphCut<T>::Run(const vmo::Frame* frame, GraphModules* modules, uint8_t* labels) {
  if (!frame || !modules || !labels) throw std::invalid_argument("RectGraphCut::Run: null argument");
  if (frame->workSize != cv::Size(width_, height_)) {
    throw std::invalid_argument("RectGraphCut::Run: frame works at " + std::to_string(frame->workSize.width) +
                                "x" + std::to_string(frame->workSize.height) + ", the cut at " +
                                std::to_string(width_) + "x" + std::to_string(height_));
  }
  // The destructor also runs when a module throws, so the borrowed frame and modules pointers do
  // not outlast the call.
  struct ClearPointers {
    RectGraphCut* self;
    ~ClearPointers() {
      self->frame_ = nullptr;
      self->modules_ = nullptr;
    }
  } clear{this};
  frame_ = frame;
  modules_ = modules;
  if (!built_) {
    Reset();
    ComputeNodeWeights();
    ComputeEdgeWeights();
    SetupNodes(nodeWeights_.Mat());
    RebuildCapacities(paddedHorizontal_, paddedVertical_);
    // Set only after the steps above succeeded: an exception in the first frame makes the next Run
    // start from Reset again.
    built_ = true;
  } else {
    ResetQueues();
    flow_->Run();
  }
  MaxFlow();
  GetLabels(labels);
}

// First-in, first-out queue linked through the nodes. The last node links to itself, so a
// nextActive other than kNone means queued even at the tail, and a second Append does nothing.
// After 7 and 9 are added, 7 links to 9 and 9 to itself.
template <typename T>
void RectGraphCut<T>::Append(int32_t k) {
  Node& n = nodes_[k];
  if (n.nextActive != kNone) return;
  n.nextActive = k;
  if (queueLast_ != kNone) {
    nodes_[queueLast_].nextActive = k;
  } else {
    queueFirst_ = k;
  }
  queueLast_ = k;
}

template <typename T>
void RectGraphCut<T>::MakeOrphan(int32_t k) {
  Node& n = nodes_[k];
  n.parent = kOrphan;
  n.nextOrphan = orphanTop_;
  orphanTop_ = k;
}

template <typename T>
void RectGraphCut<T>::MaxFlow() {
  queueFirst_ = queueLast_ = kNone;
  orphanTop_ = kNone;
  augmentations_ = 0;
  for (int32_t k = 0; k < wired_; ++k) {
    Node& n = nodes_[k];
    n.nextActive = kNone;
    n.nextOrphan = kNone;
    n.timeStamp = time_;
    const T tr = terminal_[k];
    // Zero and NaN both fail this test and leave the node without a tree. Its sink flag then keeps
    // an old value, which is why other code looks at parent before sink.
    if (tr > 0 || tr < 0) {
      n.sink = tr < 0 ? 1 : 0;
      n.parent = kTerminal;
      n.distance = 1;
      Append(k);
    } else {
      n.parent = kNone;
    }
  }
  // Each round finds a path, pushes flow along it and repairs the trees. The time step comes
  // before Adopt so that distances checked in earlier rounds no longer count as current. When Grow
  // finds no path, the flow is maximal.
  while (Grow()) {
    ++time_;
    ++augmentations_;
    Augment();
    Adopt();
  }
}

template <typename T>
bool RectGraphCut<T>::Grow() {
  while (queueFirst_ != kNone) {
    const int32_t i = queueFirst_;
    Node& ni = nodes_[i];
    if (ni.parent != kNone) {
      T* ci = Cap(i);
      for (int d = 0; d < 4; ++d) {
        const int32_t j = i + offsets_[d];
        // Flow runs from source to sink, so a source node needs room from i to j and a sink node
        // needs room from j to i.
        const bool open = ni.sink ? Cap(j)[reverse_[d]] > 0 : ci[d] > 0;
        if (!open) continue;
        Node& nj = nodes_[j];
        if (nj.parent == kNone) {
          nj.sink = ni.sink;
          nj.parent = i;
          nj.parentDir = d;
          nj.timeStamp = ni.timeStamp;
          nj.distance = ni.distance + 1;
          Append(j);
        } else if (nj.sink != ni.sink) {
          if (ni.sink) {
            meetSink_ = i;
            meetSource_ = j;
            meetDir_ = reverse_[d];
          } else {
            meetSink_ = j;
            meetSource_ = i;
            meetDir_ = d;
          }
          return true;  // i stays at the front and is examined again by the next search
        }
      }
    }
    queueFirst_ = ni.nextActive == i ? kNone : ni.nextActive;
    if (queueFirst_ == kNone) queueLast_ = kNone;
    ni.nextActive = kNone;
  }
  return false;
}

template <typename T>
void RectGraphCut<T>::Augment() {
  T f = Cap(meetSource_)[meetDir_];
  for (int32_t k = meetSource_;;) {
    const int32_t p = nodes_[k].parent;
    if (p == kTerminal) {
      f = std::min(f, terminal_[k]);
      break;
    }
    f = std::min(f, Cap(p)[nodes_[k].parentDir]);
    k = p;
  }
  for (int32_t k = meetSink_;;) {
    const int32_t p = nodes_[k].parent;
    if (p == kTerminal) {
      f = std::min(f, -terminal_[k]);
      break;
    }
    // In the sink tree flow runs from child to parent, so the arc is the reverse of parentDir,
    // read at k and not at p.
    f = std::min(f, Cap(k)[reverse_[nodes_[k].parentDir]]);
    k = p;
  }

  // If the meeting nodes hang directly on the terminals with weights 5 and -4 and the joining arc
  // has 3, f is 3, leaving 2, -1 and 0. No node is orphaned then, since the joining arc belongs to
  // neither tree.
  Cap(meetSource_)[meetDir_] -= f;
  Cap(meetSink_)[reverse_[meetDir_]] += f;
  for (int32_t k = meetSource_;;) {
    const int32_t p = nodes_[k].parent;
    if (p == kTerminal) {
      terminal_[k] -= f;
      // The comparison with 0 is exact: f is a copy of the smallest value on the path, and
      // subtracting a finite number from itself gives 0 in floating point.
      if (terminal_[k] == 0) MakeOrphan(k);
      break;
    }
    const int32_t d = nodes_[k].parentDir;
    Cap(p)[d] -= f;
    Cap(k)[reverse_[d]] += f;
    if (Cap(p)[d] == 0) MakeOrphan(k);
    k = p;
  }
  for (int32_t k = meetSink_;;) {
    const int32_t p = nodes_[k].parent;
    if (p == kTerminal) {
      terminal_[k] += f;
      if (terminal_[k] == 0) MakeOrphan(k);
      break;
    }
    const int32_t d = nodes_[k].parentDir;
    Cap(k)[reverse_[d]] -= f;
    Cap(p)[d] += f;
    if (Cap(k)[reverse_[d]] == 0) MakeOrphan(k);
    k = p;
  }
}

template <typename T>
void RectGraphCut<T>::Adopt() {
  while (orphanTop_ != kNone) {
    const int32_t i = orphanTop_;
    orphanTop_ = nodes_[i].nextOrphan;
    nodes_[i].nextOrphan = kNone;
    ProcessOrphan(i);
  }
}

// Looks for a neighbour in the same tree with an open arc and a chain that still ends at the
// terminal, and takes the one with the fewest arcs. Without one the node leaves the tree.
template <typename T>
void RectGraphCut<T>::ProcessOrphan(int32_t i) {
  Node& ni = nodes_[i];
  const uint8_t sink = ni.sink;
  int32_t bestCount = INT32_MAX;
  int32_t bestParent = kNone;
  int32_t bestDir = 0;
  for (int d = 0; d < 4; ++d) {
    const int32_t j = i + offsets_[d];
    Node& nj = nodes_[j];
    if (nj.parent == kNone || nj.sink != sink) continue;
    const bool open = sink ? Cap(i)[d] > 0 : Cap(j)[reverse_[d]] > 0;
    if (!open) continue;

    // Does j still reach its terminal, and in how many arcs?
    int64_t count = 0;
    bool valid = true;
    for (int32_t k = j;;) {
      Node& nk = nodes_[k];
      if (nk.timeStamp == time_) {
        count += nk.distance;
        break;
      }
      const int32_t p = nk.parent;
      // Node i is itself still marked kOrphan, so a chain through i fails here; this keeps i from
      // being attached to its own descendant.
      if (p == kOrphan) {
        valid = false;
        break;
      }
      ++count;
      if (p == kTerminal) {
        nk.timeStamp = time_;
        nk.distance = 1;
        break;
      }
      k = p;
    }
    if (!valid || count >= INT32_MAX) continue;
    if (count < bestCount) {
      bestCount = static_cast<int32_t>(count);
      bestParent = j;
      bestDir = reverse_[d];
    }
    int32_t distance = static_cast<int32_t>(count);
    // Writes the result back along the chain so that later searches stop early: for three arcs, j
    // gets 3, the next node 2, and the last already has 1.
    for (int32_t k = j; nodes_[k].timeStamp != time_; k = nodes_[k].parent) {
      nodes_[k].timeStamp = time_;
      nodes_[k].distance = distance--;
    }
  }

  if (bestParent != kNone) {
    ni.parent = bestParent;
    ni.parentDir = bestDir;
    ni.timeStamp = time_;
    ni.distance = bestCount + 1;
    return;
  }
  ni.parent = kNone;
  for (int d = 0; d < 4; ++d) {
    const int32_t j = i + offsets_[d];
    Node& nj = nodes_[j];
    if (nj.parent == kNone || nj.sink != sink) continue;
    const bool open = sink ? Cap(i)[d] > 0 : Cap(j)[reverse_[d]] > 0;
    if (open) Append(j);
    // Children of a freed node become orphans at once; otherwise a parent chain could end at kNone
    // and be used as an index.
    if (nj.parent == i) MakeOrphan(j);
  }
}

template <typename T>
int RectGraphCut<T>::WhatSegment(int row, int column) const {
  if (row < 0 || row >= height_ || column < 0 || column >= width_) {
    throw std::out_of_range("RectGraphCut::WhatSegment: pixel outside the picture");
  }
  const Node& n = nodes_[NodeOf(column, row)];
  return n.parent != kNone && n.sink ? 1 : 0;
}

template <typename T>
void RectGraphCut<T>::GetLabels(uint8_t* labels) const {
  if (!labels) throw std::invalid_argument("RectGraphCut::GetLabels: null buffer");
  for (int y = 0; y < height_; ++y) {
    const Node* n = &nodes_[NodeOf(0, y)];
    uint8_t* out = labels + static_cast<int64_t>(y) * width_;
    // A node in no tree counts as source side, so before the first MaxFlow the whole picture is
    // labelled 8.
    for (int x = 0; x < width_; ++x) out[x] = n[x].parent != kNone && n[x].sink ? kSinkLabel : kSourceLabel;
  }
}

// The member definitions are only in this file, so another element type would need its own line
// here; the grids are CV_32FC1, which matches float.
template class RectGraphCut<float>;
