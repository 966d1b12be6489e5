// vmo-hdf5-check: walks recording files for the platform library in processes of its own, so that
// a file which makes the HDF5 library fault or hang costs a child of this program, not the caller.
// Started by the library as "vmo-hdf5-check --serve" with its socket on descriptor 3; it ends when
// the library's side of the socket closes.
#include <cstring>

#include "utils/hdf5_file_check.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--serve") != 0) return 2;
  return vmo::ServeHdf5Checks(vmo::kHdf5CheckerFd);
}
