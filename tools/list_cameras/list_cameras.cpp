// Prints the cameras that discovery finds, in list order, with the type and index a start uses.
#include <cstdio>
#include <exception>

#include "cameras/CameraNameTable.h"
#include "utils/utf8.h"
#include "vmo_api.h"

// Enumerates once, prints a numbered list and reports the outcome as the exit code: 0 for a
// complete list, 2 for a possibly partial one, 1 for total failure or an exception.
int main() {
  try {
    int32_t count = 0;
    wchar_t** names = nullptr;
    bool complete = vmo_api_enumerate_cameras(&count, &names);
    // Only an incomplete result with no list at all ends here; other incomplete results are still
    // printed and warned about below.
    if (!complete && count == 0 && names == nullptr) {
      std::fprintf(stderr, "Camera enumeration failed\n");
      return 1;
    }
    if (count == 0) {
      std::printf("No cameras found.\n");
    } else {
      std::printf("%d camera%s:\n", count, count == 1 ? "" : "s");
      for (int32_t i = 0; i < count; ++i) {
        std::wstring name = names[i];
        // A name without a table entry is still listed, with -1 for type and index.
        auto entry = vmo::CameraNameTable::Lookup(name);
        std::printf("  %d. %s  (type %d, index %d)\n", i + 1, vmo::text::EncodeUtf8(name).c_str(),
                    entry ? entry->type : -1, entry ? entry->index : -1);
      }
    }
    if (!complete) {
      std::fprintf(stderr, "Warning: some camera sources could not be read; the list may be incomplete\n");
      return 2;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "list_cameras: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "list_cameras: unexpected error\n");
  }
  return 1;
}
