// Stands in for the desktop application in launcher tests: notes its start, then idles.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main() {
  if (const char* marker = std::getenv("ZORVID_FAKE_APP_MARKER")) {
    if (std::FILE* f = std::fopen(marker, "a")) {
      std::fprintf(f, "started %d\n", static_cast<int>(::getpid()));
      std::fclose(f);
    }
  }
  for (int i = 0; i < 600; ++i) ::usleep(100000);  // ends by itself after a minute at most
  return 0;
}
