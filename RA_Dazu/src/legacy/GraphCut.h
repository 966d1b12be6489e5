// GraphCut: s-t minimum cut of the legacy colour graph cut (two search trees, one FIFO active
// queue, orphans on a LIFO stack, no tree reuse between calls).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

template <typename T>
class GraphCut {
public:
  struct Arc;
  struct Node {
    Arc* first;         // outgoing arcs, newest first
    Arc* parent;        // arc towards the tree's terminal, a marker, or null when free
    Node* nextActive;   // null: not active; the last node of the queue points to itself
    Node* nextOrphan;
    uint32_t timestamp;
    uint32_t distance;
    uint8_t sink;       // 0 source tree, 1 sink tree
    T residual;         // > 0 from the source, < 0 to the sink
    // Solver scratch, never read here.
    float foregroundProbability;
    float foregroundDistance;
    float backgroundProbability;
    float backgroundDistance;
  };
  struct Arc {
    Node* head;
    Arc* next;
    Arc* sister;
    T residual;
  };

  // Room for width x height nodes and 2 x width x height edges. Throws std::invalid_argument for
  // a width or height below 1 or arrays that would pass 2^31 entries.
  GraphCut(int width, int height);
  virtual ~GraphCut() = default;
  GraphCut(const GraphCut&) = delete;
  GraphCut& operator=(const GraphCut&) = delete;

  // Forgets every node and arc; the arrays stay.
  virtual void Reset();
  // Forgets the flow and the search state; nodes and arcs keep their residuals.
  virtual void ResetFlow();

  // Both throw std::length_error once the arrays are full: the graph is never grown.
  Node* AddNode(T source, T sink);
  // a goes i -> j with capacity, its sister j -> i with reverseCapacity; returns (a, sister).
  std::pair<Arc*, Arc*> AddEdge(Node* i, Node* j, T capacity, T reverseCapacity);
  void AddTerminalWeights(Node* node, T source, T sink);
  void SetTerminalWeights(Node* node, T source, T sink);
  // First arc of i towards j and its sister; nothing when there is none.
  void SetEdgeCapacity(Node* i, Node* j, T capacity);
  // For a graph built over the whole grid in raster order, each node adding its left edge
  // (first = true) before its upper one. An index outside the arcs added changes nothing.
  void SetGridEdgeCapacity(int row, int column, bool first, T capacity);

  T MaxFlow();
  // 0 source side (also a free node), 1 sink side.
  int WhatSegment(const Node* node) const { return node->parent ? node->sink : 0; }

  T Flow() const { return flow_; }
  int32_t NodeCount() const { return nodeCount_; }
  int32_t ArcCount() const { return arcCount_; }
  int32_t NodeCapacity() const { return nodeCapacity_; }
  int32_t ArcCapacity() const { return arcCapacity_; }

private:
  void SetActive(Node* i);
  void PopActive();
  void SetOrphanFront(Node* i);
  Arc* Grow();
  void Augment(Arc* middle);
  void Adopt();
  void ProcessOrphan(Node* i);
  // Arcs to the terminal via j, or kInfiniteDistance when the path ends in an orphan.
  uint32_t OriginDistance(Node* j);

  static constexpr uint32_t kInfiniteDistance = 0xFFFFFFFFu;
  // Reserved parent values; never dereferenced.
  static inline Arc terminalMarker_{};
  static inline Arc orphanMarker_{};
  static Arc* Terminal() { return &terminalMarker_; }
  static Arc* Orphan() { return &orphanMarker_; }

  std::unique_ptr<Node[]> nodes_;
  std::unique_ptr<Arc[]> arcs_;
  int32_t nodeCount_ = 0;
  int32_t arcCount_ = 0;
  int32_t nodeCapacity_ = 0;
  int32_t arcCapacity_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  T flow_ = 0;
  Node* queueFirst_ = nullptr;
  Node* queueLast_ = nullptr;
  Node* orphanTop_ = nullptr;
  uint32_t time_ = 0;
};

extern template class GraphCut<float>;
