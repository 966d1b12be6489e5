// The platform library's problem lines on standard output: "PLATFROM ERROR: file:line:function() message".
#pragma once

#include <cstdio>

#define VMO_PLATFORM_TAG "PLATFROM"

// PLATFORM_ERROR("could not open %s", name): one line, tag, source file, line and function first.
#define PLATFORM_ERROR(...)                                                                  \
  do {                                                                                       \
    std::printf("%s ERROR: %s:%d:%s() ", VMO_PLATFORM_TAG, __FILE_NAME__, __LINE__, __func__);    \
    std::printf(__VA_ARGS__);                                                                \
    std::printf("\n");                                                                       \
    std::fflush(stdout);                                                                     \
  } while (0)

#define PLATFORM_WARNING(...)                                                                \
  do {                                                                                       \
    std::printf("%s Warning: %s:%d:%s() ", VMO_PLATFORM_TAG, __FILE_NAME__, __LINE__, __func__);  \
    std::printf(__VA_ARGS__);                                                                \
    std::printf("\n");                                                                       \
    std::fflush(stdout);                                                                     \
  } while (0)
