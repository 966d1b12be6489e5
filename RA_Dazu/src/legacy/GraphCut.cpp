/*
 * Computes a minimum s-t cut by growing one search tree from the source and one from the sink
 * until they touch. Callers add nodes, then the edges between them, then run MaxFlow. That loops
 * over three steps: Grow returns an arc joining the trees, Augment pushes flow along the path
 * through it, and Adopt finds new parents for the nodes the push cut off. The steps share the
 * active queue, the orphan stack and time_; the final trees are what WhatSegment reads.
 */
#include "legacy/GraphCut.h"

#include <algorithm>
#include <stdexcept>

template <typename T>
GraphCut<T>::GraphCut(int width, int height) {
  if (width < 1 || height < 1) throw std::invalid_argument("GraphCut: width and height must be at least 1");
  // Four arcs per node must still be countable in 32 bits.
  const int64_t nodes = int64_t(width) * int64_t(height);
  // Tested in 64 bits, before the narrowing casts below. A 100 x 50 grid reserves 5000 nodes and
  // 20000 arcs.
  if (nodes * 4 > int64_t(INT32_MAX)) throw std::invalid_argument("GraphCut: graph too large");
  nodes_ = std::make_unique<Node[]>(size_t(nodes));
  arcs_ = std::make_unique<Arc[]>(size_t(nodes) * 4);
  nodeCapacity_ = int32_t(nodes);
  arcCapacity_ = int32_t(nodes * 4);
  width_ = width;
  height_ = height;
}

template <typename T>
void GraphCut<T>::Reset() {
  nodeCount_ = 0;
  arcCount_ = 0;
  ResetFlow();
}

template <typename T>
void GraphCut<T>::ResetFlow() {
  flow_ = 0;
  queueFirst_ = queueLast_ = nullptr;
  orphanTop_ = nullptr;
  time_ = 0;
}

// What both terminals can carry passes straight through the node, so it counts as flow at once and
// just the difference is kept. Source 5 and sink 3 add 3 to flow_ and leave a residual of 2.
template <typename T>
typename GraphCut<T>::Node* GraphCut<T>::AddNode(T source, T sink) {
  if (nodeCount_ >= nodeCapacity_) throw std::length_error("GraphCut: node capacity exhausted");
  Node* n = &nodes_[size_t(nodeCount_++)];
  n->first = nullptr;
  n->parent = nullptr;
  n->nextActive = nullptr;
  n->nextOrphan = nullptr;
  n->timestamp = 0;
  n->distance = 0;
  n->sink = 0;
  n->residual = source - sink;
  flow_ += std::min(source, sink);
  return n;
}

template <typename T>
std::pair<typename GraphCut<T>::Arc*, typename GraphCut<T>::Arc*> GraphCut<T>::AddEdge(Node* i, Node* j, T capacity,
                                                                                       T reverseCapacity) {
  if (arcCount_ > arcCapacity_ - 2) throw std::length_error("GraphCut: arc capacity exhausted");
  Arc* a = &arcs_[size_t(arcCount_)];
  Arc* b = a + 1;
  arcCount_ += 2;
  a->head = j;
  a->sister = b;
  a->residual = capacity;
  a->next = i->first;
  i->first = a;
  b->head = i;
  b->sister = a;
  b->residual = reverseCapacity;
  b->next = j->first;
  j->first = b;
  return {a, b};
}

// Folds the leftover residual back into the side it came from before splitting again, so repeated
// calls add up. A residual of 3 with source 1 and sink 5 gives 4 against 5: flow_ gains 4 and the
// residual becomes -1.
template <typename T>
void GraphCut<T>::AddTerminalWeights(Node* node, T source, T sink) {
  const T r = node->residual;
  if (r > 0)
    source += r;
  else
    sink -= r;
  node->residual = source - sink;
  flow_ += std::min(source, sink);
}

template <typename T>
void GraphCut<T>::SetTerminalWeights(Node* node, T source, T sink) {
  node->residual = source - sink;
  flow_ += std::min(source, sink);
}

template <typename T>
void GraphCut<T>::SetEdgeCapacity(Node* i, Node* j, T capacity) {
  for (Arc* a = i->first; a; a = a->next) {
    if (a->head == j) {
      a->residual = capacity;
      a->sister->residual = capacity;
      return;
    }
  }
}

template <typename T>
void GraphCut<T>::SetGridEdgeCapacity(int row, int column, bool first, T capacity) {
  if (row < 0 || column < 0 || row >= height_ || column >= width_) return;
  int64_t index;
  if (row == 0) {
    index = 2 * int64_t(column) - 2;
  } else {
    // Row 0 has width - 1 edges and each later row 2 * width - 1, at two arcs per edge. For width
    // 4, row 1 starts at arc 6 with the upper edge of column 0; column 2 then has its left edge at
    // 12 and its upper edge at 14.
    const int64_t base = int64_t(row - 1) * (4 * int64_t(width_) - 2) + 2 * int64_t(width_) - 2;
    if (column == 0)
      index = base;
    else
      index = base + 4 * int64_t(column) - (first ? 2 : 0);
  }
  if (index < 0 || index + 1 >= arcCount_) return;
  Arc* a = &arcs_[size_t(index)];
  a->residual = capacity;
  a->sister->residual = capacity;
}

// A non-null nextActive doubles as the queued flag, so the last node must point to itself: with
// null there it could be queued twice.
template <typename T>
void GraphCut<T>::SetActive(Node* i) {
  if (i->nextActive) return;
  if (queueLast_)
    queueLast_->nextActive = i;
  else
    queueFirst_ = i;
  queueLast_ = i;
  i->nextActive = i;
}

template <typename T>
void GraphCut<T>::PopActive() {
  Node* i = queueFirst_;
  Node* next = i->nextActive;
  i->nextActive = nullptr;
  if (next == i)
    queueFirst_ = queueLast_ = nullptr;
  else
    queueFirst_ = next;
}

template <typename T>
void GraphCut<T>::SetOrphanFront(Node* i) {
  i->parent = Orphan();
  i->nextOrphan = orphanTop_;
  orphanTop_ = i;
}

template <typename T>
T GraphCut<T>::MaxFlow() {
  queueFirst_ = queueLast_ = nullptr;
  orphanTop_ = nullptr;
  for (int32_t k = 0; k < nodeCount_; ++k) {
    Node* i = &nodes_[size_t(k)];
    i->nextOrphan = nullptr;
    i->nextActive = nullptr;
    i->timestamp = time_;
    if (i->residual > 0) {
      i->sink = 0;
      i->parent = Terminal();
      i->distance = 1;
      SetActive(i);
    } else if (i->residual < 0) {
      i->sink = 1;
      i->parent = Terminal();
      i->distance = 1;
      SetActive(i);
    } else {
      i->parent = nullptr;
    }
  }
  while (Arc* joint = Grow()) {
    // Makes the distances stamped in earlier rounds stale for OriginDistance, so it has to advance
    // before Adopt runs.
    ++time_;
    Augment(joint);
    Adopt();
  }
  return flow_;
}

template <typename T>
typename GraphCut<T>::Arc* GraphCut<T>::Grow() {
  while (Node* i = queueFirst_) {
    if (!i->parent) {
      PopActive();
      continue;
    }
    for (Arc* a = i->first; a; a = a->next) {
      const bool open = i->sink ? a->sister->residual > 0 : a->residual > 0;
      if (!open) continue;
      Node* j = a->head;
      if (!j->parent) {
        j->sink = i->sink;
        j->parent = a->sister;
        j->timestamp = i->timestamp;
        j->distance = i->distance + 1;
        SetActive(j);
      } else if (j->sink != i->sink) {
        // The returned arc must point from the source tree to the sink tree, as Augment expects.
        // Node i stays at the front of the queue, so the next call scans it again unless it was
        // freed meanwhile.
        return i->sink ? a->sister : a;
      } else if (j->timestamp <= i->timestamp && j->distance > i->distance) {
        j->parent = a->sister;
        j->timestamp = i->timestamp;
        j->distance = i->distance + 1;
      }
    }
    PopActive();
  }
  return nullptr;
}

// Takes the bottleneck of the middle arc, both tree paths and both root residuals, then pushes it.
// With a middle arc of 5, a source path arc of 3, a sink path arc of 4 and roots at 7 and -2, f is
// 2 and the sink root becomes an orphan.
template <typename T>
void GraphCut<T>::Augment(Arc* middle) {
  Node* const s = middle->sister->head;
  Node* const t = middle->head;
  T f = middle->residual;
  Node* i = s;
  for (Arc* a; (a = i->parent) != Terminal(); i = a->head) f = std::min(f, a->sister->residual);
  f = std::min(f, i->residual);
  i = t;
  for (Arc* a; (a = i->parent) != Terminal(); i = a->head) f = std::min(f, a->residual);
  f = std::min(f, -i->residual);

  middle->residual -= f;
  middle->sister->residual += f;

  i = s;
  // SetOrphanFront overwrites i->parent, so the walk continues through the saved arc a.
  for (Arc* a; (a = i->parent) != Terminal(); i = a->head) {
    a->residual += f;
    a->sister->residual -= f;
    if (a->sister->residual == 0) SetOrphanFront(i);
  }
  i->residual -= f;
  if (i->residual == 0) SetOrphanFront(i);

  i = t;
  for (Arc* a; (a = i->parent) != Terminal(); i = a->head) {
    a->sister->residual += f;
    a->residual -= f;
    if (a->residual == 0) SetOrphanFront(i);
  }
  i->residual += f;
  if (i->residual == 0) SetOrphanFront(i);

  flow_ += f;
}

template <typename T>
void GraphCut<T>::Adopt() {
  while (Node* i = orphanTop_) {
    orphanTop_ = i->nextOrphan;
    i->nextOrphan = nullptr;
    ProcessOrphan(i);
  }
}

// Climbs from j and stops early at a node stamped in this round, whose distance still holds. With
// j two arcs below an unstamped root, the climb returns 3 and stamps the root with distance 1.
template <typename T>
uint32_t GraphCut<T>::OriginDistance(Node* j) {
  uint32_t d = 0;
  for (Node* k = j;;) {
    if (k->timestamp == time_) return d + k->distance;
    Arc* a = k->parent;
    ++d;
    if (a == Terminal()) {
      k->timestamp = time_;
      k->distance = 1;
      return d;
    }
    if (a == Orphan()) return kInfiniteDistance;
    k = a->head;
  }
}

template <typename T>
void GraphCut<T>::ProcessOrphan(Node* i) {
  const uint8_t tree = i->sink;
  Arc* best = nullptr;
  uint32_t bestDistance = kInfiniteDistance;
  for (Arc* a = i->first; a; a = a->next) {
    // Residual in the tree's direction: towards i in the source tree, away from it in the sink tree.
    const T towards = tree ? a->residual : a->sister->residual;
    if (!(towards > 0)) continue;
    Node* j = a->head;
    if (j->sink != tree || !j->parent) continue;
    uint32_t d = OriginDistance(j);
    if (d == kInfiniteDistance) continue;
    if (d < bestDistance) {
      best = a;
      bestDistance = d;
    }
    // Stamps the climbed path so that later climbs in this round end sooner: in the case of 3
    // above, j gets 3 and its parent 2. The node that ended the climb already has the stamp, so
    // the loop stops before following a terminal marker.
    for (Node* k = j; k->timestamp != time_; k = k->parent->head) {
      k->timestamp = time_;
      k->distance = d--;
    }
  }
  if (best) {
    i->parent = best;
    i->timestamp = time_;
    i->distance = bestDistance + 1;
    return;
  }
  // Without a valid parent i becomes free. Neighbours in the same tree that could reach it again
  // return to the queue, and its children become orphans in turn.
  i->parent = nullptr;
  for (Arc* a = i->first; a; a = a->next) {
    Node* j = a->head;
    Arc* p = j->parent;
    if (j->sink != tree || !p) continue;
    const T towards = tree ? a->residual : a->sister->residual;
    if (towards > 0) SetActive(j);
    if (p != Terminal() && p != Orphan() && p->head == i) SetOrphanFront(j);
  }
}

template class GraphCut<float>;
