// GraphModules: the engine's ordered node and edge module lists and the four weight loops.
#pragma once

#include <memory>
#include <vector>

#include "modules/EdgeWeightModule.h"
#include "modules/NodeWeightModule.h"

// Filled while the engine is set up and then only read, so the node loops and the edge loops may
// run on two threads at once without a lock.
class GraphModules {
public:
  GraphModules();

  // Append a copy of the pointer; an empty pointer throws std::invalid_argument (the loops call
  // every entry). The same module may be added more than once and then runs once per entry.
  void AddNode(const std::shared_ptr<NodeWeightModule>& module);
  void AddEdge(const std::shared_ptr<EdgeWeightModule>& module);

  void PreUpdateNodes(const vmo::Frame& frame);
  void PreUpdateEdges(const vmo::Frame& frame);
  // Every module in list order through its accelerated entry while its bit 0 is set, else its
  // simple entry. The planes are checked first (std::invalid_argument); an exception of a module
  // stops the loop and reaches the caller.
  void AddNodeWeights(const vmo::Frame& frame, vmo::HetMem& weights);
  void AddEdgeWeights(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical);

  const std::vector<std::shared_ptr<NodeWeightModule>>& NodeModules() const { return nodeModules_; }
  const std::vector<std::shared_ptr<EdgeWeightModule>>& EdgeModules() const { return edgeModules_; }

private:
  std::vector<std::shared_ptr<NodeWeightModule>> nodeModules_;
  std::vector<std::shared_ptr<EdgeWeightModule>> edgeModules_;
};
