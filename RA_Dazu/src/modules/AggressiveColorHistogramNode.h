// AggressiveColorHistogramNode: the colour histogram node learning every frame from the whole
// alpha, without margins, with both samples on one joint scale.
#pragma once

#include "modules/ColorHistogramNode.h"

class AggressiveColorHistogramNode : public ColorHistogramNode {
public:
  // Named "AggressiveColorHistogramNode"; the keys of ColorHistogramNode.
  explicit AggressiveColorHistogramNode(const ParamMap& params);

  // Every call, whatever update_interval says.
  void update(const vmo::Frame& frame) override;
};
