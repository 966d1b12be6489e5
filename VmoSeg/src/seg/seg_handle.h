// The segmenter handle behind the opaque VmoSeg of the C interface: one engine and its work images.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lucivor.h"
#include "utils/hdf5_if.h"

struct VmoSeg {
  std::unique_ptr<vmo::ml::Lucivor> engine;
  float avg_exec_time = 0.0f;  // ms per engine run as last reported; 0 before the first
  cv::Mat input;               // BGR at the working size: what the engine reads
  cv::Mat converted;           // BGR at the set-up size: target of the colour conversions
  cv::Mat alpha;               // engine output at the set-up size
  int32_t width = 0;           // working size (width raised to a multiple of 16 when widened)
  int32_t height = 0;
  int32_t setup_width = 0;
  int32_t setup_height = 0;
  bool widened = false;
  std::map<std::string, std::string> options;
  bool dump_enabled = false;
  vmo::Hdf5If dumper;
  std::mutex dump_lock;  // guards dumper and dump_frame
  int32_t dump_frame = 0;

  // The engine goes first: it may still refer to the option map.
  ~VmoSeg() { engine.reset(); }
};
