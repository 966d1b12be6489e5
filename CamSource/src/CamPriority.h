// Camera preference by name: external high-end over other external over integrated, front over
// unplaced over rear; the capture index breaks ties.
#pragma once

#include <regex>
#include <string>
#include <vector>

// Case-insensitive ECMAScript patterns, each matched anywhere in a camera name.
extern const std::vector<std::string> DELICATE_CAM_SUBSTR;
extern const std::vector<std::string> INTEGRATED_CAM_SUBSTR;
extern const std::vector<std::string> POS_CAM_FRONT_SUBSTR;
extern const std::vector<std::string> POS_CAM_REAR_SUBSTR;

// base + position term (rear 256, front 1792, else 512) + class term (high-end 6144, integrated 0,
// else 2048). Every term is a multiple of 256, so a base below 256 only orders equal kinds.
int CalcCamPriority(const std::string& name, int base);
