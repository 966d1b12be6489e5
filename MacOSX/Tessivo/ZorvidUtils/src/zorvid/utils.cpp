// Text, time and file helpers.
#include "zorvid/utils.h"

#include <time.h>

#include <atomic>
#include <cctype>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>

#include "zorvid/platform_string.h"

namespace Zorvid {
namespace {

template <typename String>
String replaceImpl(const String& text, const String& from, const String& to) {
  if (from.empty()) return text;
  String result = text;
  // A `to` that contains `from` would cascade for ever: replace each original occurrence once.
  if (to.find(from) != String::npos) {
    for (size_t pos = result.find(from); pos != String::npos; pos = result.find(from, pos + to.size()))
      result.replace(pos, from.size(), to);
    return result;
  }
  // Everything before the last hit held no occurrence, so a new one can only start where the
  // replacement may have completed one; resuming there gives the same result as a fresh search.
  size_t pos = result.find(from);
  while (pos != String::npos) {
    result.replace(pos, from.size(), to);
    size_t resume = pos >= from.size() - 1 ? pos - (from.size() - 1) : 0;
    pos = result.find(from, resume);
  }
  return result;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isSpace(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

template <typename String>
String trimmedImpl(const String& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

uint64_t id() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1);
}

std::string timeStamp() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  size_t n = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return std::string(text, n);
}

std::string replace(const std::string& text, const std::string& from, const std::string& to) {
  return replaceImpl(text, from, to);
}

std::wstring replace(const std::wstring& text, const std::wstring& from, const std::wstring& to) {
  return replaceImpl(text, from, to);
}

std::string trimmed(const std::string& text) { return trimmedImpl(text); }

std::wstring trimmed(const std::wstring& text) { return trimmedImpl(text); }

bool isEqualFile(const std::wstring& fileName1, const std::wstring& fileName2) {
  if (fileName1 == fileName2) return true;
  // File names on Linux are UTF-8 bytes.
  auto name1 = PlatformString::fromWString(fileName1);
  auto name2 = PlatformString::fromWString(fileName2);
  if (!name1 || !name2) return false;
  std::ifstream file1(name1->toString(), std::ios::binary);
  std::ifstream file2(name2->toString(), std::ios::binary);
  if (!file1 || !file2) return false;
  // Equal only when both end together with the same bytes, so a file never equals its prefix.
  char buffer1[1024];
  char buffer2[1024];
  for (;;) {
    file1.read(buffer1, sizeof buffer1);
    file2.read(buffer2, sizeof buffer2);
    std::streamsize n1 = file1.gcount();
    std::streamsize n2 = file2.gcount();
    if (n1 != n2 || std::memcmp(buffer1, buffer2, static_cast<size_t>(n1)) != 0) return false;
    if (n1 < static_cast<std::streamsize>(sizeof buffer1)) return file1.eof() && file2.eof();
  }
}

char* MYCFStringCopyUTF8String(const PlatformString* string) {
  if (!string) return nullptr;
  const std::string& text = string->toString();
  // malloc: the caller owns the copy and releases it with free(), as the C-style contract says.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace Zorvid
