// ConservativeColorHistogramNode: the colour histogram node learning every frame from the
// signed region alone, each sample normalised on its own.
#pragma once

#include "modules/ColorHistogramNode.h"

class ConservativeColorHistogramNode : public ColorHistogramNode {
public:
  // Named "ConservativeColorHistogramNode"; the keys of ColorHistogramNode.
  explicit ConservativeColorHistogramNode(const ParamMap& params);

  // Every call, whatever update_interval says; the alpha is not read.
  void update(const vmo::Frame& frame) override;
};
