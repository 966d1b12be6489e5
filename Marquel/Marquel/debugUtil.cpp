// Local-time stamps and the temporary folder.
#include "debugUtil.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {
// Replaceable time source for now(), stored atomically so setSource may run while another thread
// asks for the time.
std::atomic<debugUtil::Source> gSource{nullptr};
}

std::string debugUtil::now() {
  debugUtil::Source s = gSource.load(std::memory_order_acquire);
  const std::time_t t = s ? s() : std::time(nullptr);
  std::tm tm{};
  // Fills the caller's own tm, unlike localtime with its shared result; on failure the stamp is
  // empty.
  if (!localtime_r(&t, &tm)) return {};
  char text[96];
  // tm_mon counts from 0, so March (2) prints as 3.
  std::snprintf(text, sizeof text, "%d.%d.%d_%d.%d.%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string debugUtil::getTempPath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  if (ec) return "/tmp";
  return p.string();
}

void debugUtil::setSource(Source source) { gSource.store(source, std::memory_order_release); }
