// The main job's usage text (usage.txt beside this file, embedded at build time).
#pragma once

#include <string>

namespace tessivo {
std::string RunUsage();
}
