// recording_flips: the long run of the recording reader against single-byte damage. Writes a small
// recording, then for each of N seeded flips opens the damaged copy and reads every frame as a
// replay would. Any crash ends this program; at the end it prints how the flips were taken.
// Usage: recording_flips [FLIPS (3000)] [SEED (80)] [FOLDER (temporary)]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "hostile_recordings.h"

namespace {

enum class Outcome { Refused, FramesRefused, Intact, Changed };

Outcome ReadAll(const std::string& path) {
  const hostile::ReadResult r = hostile::ReadLikeReplay(path);
  if (r.open != 0) return Outcome::Refused;
  if (!r.framesIntact) return Outcome::Changed;
  return r.framesRead == hostile::kSmallFrames ? Outcome::Intact : Outcome::FramesRefused;
}

}  // namespace

int main(int argc, char** argv) {
  const long flips = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 80;
  const std::filesystem::path dir =
      argc > 3 ? std::filesystem::path(argv[3])
               : std::filesystem::temp_directory_path() / ("recording_flips_" + std::to_string(::getpid()));
  if (flips <= 0) {
    std::fprintf(stderr, "recording_flips: FLIPS must be a positive number\n");
    return 2;
  }
  std::filesystem::create_directories(dir);
  const std::string good = (dir / "good.h5").string(), damaged = (dir / "flipped.h5").string();
  if (!hostile::WriteSmallRecording(good)) {
    std::fprintf(stderr, "recording_flips: cannot write %s\n", good.c_str());
    return 1;
  }
  std::ifstream in(good, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::mt19937 rng(seed);
  long outcomes[4] = {};
  const auto start = std::chrono::steady_clock::now();
  // The reader's refusals are one line each on standard output: keep them out of the summary.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  std::freopen("/dev/null", "w", stdout);
  for (long i = 0; i < flips; ++i) {
    std::vector<char> copy = bytes;
    copy[rng() % copy.size()] ^= static_cast<char>(1 + rng() % 255);
    std::ofstream(damaged, std::ios::binary | std::ios::trunc).write(copy.data(), static_cast<std::streamsize>(copy.size()));
    ++outcomes[static_cast<int>(ReadAll(damaged))];
  }
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld flips of a %zu-byte recording (seed %u) in %.1f s, 0 crashes: %ld refused at open, %ld opened "
              "with damaged frames refused, %ld read back intact, %ld read back changed\n",
              flips, bytes.size(), seed, seconds, outcomes[0], outcomes[1], outcomes[2], outcomes[3]);
  std::filesystem::remove_all(dir);
  return 0;
}
