// Camera priority from the name-pattern lists.
#include "CamPriority.h"

#include <algorithm>

// Turns a camera name into a number, where a higher one marks the better choice. The name is cut,
// searched for position patterns and then for kind patterns, and the two terms found are added to
// the caller's base.
const std::vector<std::string> DELICATE_CAM_SUBSTR = {"brio", "logitech", "c9[0-9][0-9]", "razer"};
const std::vector<std::string> INTEGRATED_CAM_SUBSTR = {"integrate", "\\b(front|rear|back)\\b"};
const std::vector<std::string> POS_CAM_FRONT_SUBSTR = {"front"};
const std::vector<std::string> POS_CAM_REAR_SUBSTR = {"back", "rear"};

namespace {

using RegexList = std::vector<std::regex>;

RegexList compile(const std::vector<std::string>& patterns) {
  RegexList out;
  for (const std::string& p : patterns) out.emplace_back(p, std::regex::ECMAScript | std::regex::icase);
  return out;
}

bool matchesAny(const RegexList& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const std::regex& r) { return std::regex_search(name, r); });
}

// Camera names come from drivers: long ones are cut before they meet the patterns.
constexpr size_t kMaxNameBytes = 1024;

}  // namespace

int CalcCamPriority(const std::string& name, int base) {
  // Compiled once; the lists are constant.
  static const RegexList delicate = compile(DELICATE_CAM_SUBSTR);
  static const RegexList integrated = compile(INTEGRATED_CAM_SUBSTR);
  static const RegexList front = compile(POS_CAM_FRONT_SUBSTR);
  static const RegexList rear = compile(POS_CAM_REAR_SUBSTR);

  const std::string n = name.substr(0, kMaxNameBytes);
  int position = 512;
  // Rear is tried first, so a name holding both "back" and "front" counts as rear.
  if (matchesAny(rear, n))
    position = 256;
  else if (matchesAny(front, n))
    position = 1792;
  int cls = 2048;
  // Kinds lie at least 2048 apart and positions at most 1536, so kind outranks position. "Front
  // Camera" with base 1 matches an integrated pattern: 1 + 1792 + 0 = 1793.
  if (matchesAny(delicate, n))
    cls = 6144;
  else if (matchesAny(integrated, n))
    cls = 0;
  return base + position + cls;
}
