// Whole-string matching with POSIX extended regular expressions (std::regex trips GCC 12's
// uninitialised-use warning under the sanitizer builds).
#pragma once

#include <regex.h>

#include <string>
#include <vector>

namespace testutil {

// True when `pattern` matches all of `text`; `groups` receives the parenthesised sub-matches.
inline bool fullMatch(const std::string& text, const std::string& pattern, std::vector<std::string>* groups = nullptr) {
  regex_t re;
  if (::regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED) != 0) return false;
  std::vector<regmatch_t> m(re.re_nsub + 1);
  bool ok = ::regexec(&re, text.c_str(), m.size(), m.data(), 0) == 0;
  if (ok && groups) {
    groups->clear();
    for (size_t i = 2; i < m.size(); ++i)
      groups->push_back(m[i].rm_so < 0 ? std::string() : text.substr(size_t(m[i].rm_so), size_t(m[i].rm_eo - m[i].rm_so)));
  }
  ::regfree(&re);
  return ok;
}

}  // namespace testutil
