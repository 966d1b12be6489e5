// ExtractorOptions: word splitting and Boost program_options parsing of the extractor's option text.
#include "ExtractorOptions.h"

#include <boost/program_options.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace po = boost::program_options;

namespace vmo {
namespace {

// Declared in this order; the help texts are part of the interface.
po::options_description MakeDescription() {
  po::options_description desc("Options");
  desc.add_options()
      ("help,h", "Print help")
      ("camera,c", po::value<std::string>(), "Camera type")
      ("calib", po::value<std::string>(), "Calibration file")
      ("dump,d", po::value<std::string>(), "Dump file")
      ("workers,w", po::value<int32_t>(), "# of workers")
      ("output,o", po::value<std::string>(), "Unattended output")
      ("frames,f", po::value<int32_t>(), "# of frames")
      ("skip-frames", po::value<int32_t>()->default_value(0),
       "When in unattended output mode, skip this many frames")
      ("duty", po::value<int32_t>(), "Duty cycle [0-100]")
      ("fps", po::value<int32_t>(), "requested FPS [0-30]")
      ("size,s", po::value<std::string>(), "Output size")
      ("dnn-quality-level", po::value<int32_t>()->default_value(1),
       "Quality level [0-2] (default is 1); higher value better quality, but need powerful hardware")
      ("gpu", po::value<std::string>(), "enable/disable gpu [0/1]")
      ("chromakey", po::value<std::string>(), "enable/disable chromakey UE[0/1]")
      ("gtalpha", "use ground truth alpha")
      ("sfg", po::value<int32_t>(), "Skip fg weight threshold. Should be a negative value or zero[-100 - 0]")
      ("camera-var", po::value<int32_t>(), "CameraID [-1-100], -1 mean list all available options")
      ("vertical", po::value<bool>()->default_value(false), "Toggle vertical UE [0 (default) or 1]");
  return desc;
}

const po::options_description& Description() {
  static const po::options_description desc = MakeDescription();
  return desc;
}

template <typename T>
std::optional<T> Get(const po::variables_map& vm, const char* name) {
  auto it = vm.find(name);
  if (it == vm.end() || it->second.empty()) return std::nullopt;
  return it->second.as<T>();
}

// A decimal 32-bit integer with an optional sign and nothing else.
std::optional<int32_t> ParseInt32(const std::string& s) {
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

// Whether the parser could take `word` for a declared option: "--" followed by a beginning of a
// declared long name (or the end-of-options mark "--"), or "-" followed by a declared short letter.
bool MayBeDeclared(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  if (word[1] != '-') return std::string_view("hcdwofs").find(word[1]) != std::string_view::npos;
  const std::string_view name = std::string_view(word).substr(2, word.find('=') == std::string::npos
                                                                     ? std::string::npos
                                                                     : word.find('=') - 2);
  for (const auto& option : Description().options())
    if (option->long_name().compare(0, name.size(), name) == 0) return true;
  return false;
}

// The parser's work grows with the square of the number of words it is given, while only declared
// options and the word after each can change its result: the others are ignored wherever they
// stand. So only those words go on; and since each option may appear once, a text with more of them
// than kMaxOptionWords is an error within its first kMaxOptionWords anyway.
constexpr size_t kMaxOptionWords = 128;

std::vector<std::string> SignificantWords(std::vector<std::string> words) {
  std::vector<std::string> kept;
  bool previousDeclared = false;
  for (std::string& word : words) {
    const bool declared = MayBeDeclared(word);
    if ((declared || previousDeclared) && kept.size() < kMaxOptionWords) kept.push_back(std::move(word));
    previousDeclared = declared;
  }
  return kept;
}

}  // namespace

std::vector<std::string> SplitOptionWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (const char ch : text) {
    if (ch == '"') {
      quoted = !quoted;
    } else if (ch == ' ' && !quoted) {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(ch);
    }
  }
  words.push_back(std::move(word));
  return words;
}

ExtractorOptions ParseExtractorOptions(const std::string& text) {
  std::vector<std::string> words = SplitOptionWords(text);
  // Empty words would read as positional tokens; they are stray words anyway.
  std::erase_if(words, [](const std::string& w) { return w.empty(); });

  po::variables_map vm;
  words = SignificantWords(std::move(words));
  po::store(po::command_line_parser(words).options(Description()).allow_unregistered().run(), vm);
  po::notify(vm);

  ExtractorOptions o;
  o.camera = Get<std::string>(vm, "camera");
  o.calib = Get<std::string>(vm, "calib");
  o.dump = Get<std::string>(vm, "dump");
  o.workers = Get<int32_t>(vm, "workers");
  o.output = Get<std::string>(vm, "output");
  o.skipFrames = Get<int32_t>(vm, "skip-frames").value_or(0);
  o.duty = Get<int32_t>(vm, "duty");
  o.fps = Get<int32_t>(vm, "fps");
  o.size = Get<std::string>(vm, "size");
  o.dnnQualityLevel = Get<int32_t>(vm, "dnn-quality-level").value_or(1);
  o.gpu = Get<std::string>(vm, "gpu");
  o.chromakey = Get<std::string>(vm, "chromakey");
  o.gtalpha = vm.count("gtalpha") != 0;
  o.sfg = Get<int32_t>(vm, "sfg");
  o.cameraVar = Get<int32_t>(vm, "camera-var");
  o.vertical = Get<bool>(vm, "vertical").value_or(false);
  return o;
}

std::vector<OptionDeclaration> ExtractorOptionTable() {
  std::vector<OptionDeclaration> table;
  for (const auto& option : Description().options()) {
    table.push_back({option->format_name(), option->description()});
  }
  return table;
}

std::optional<RequestedSize> ParseRequestedSize(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0) return RequestedSize{};
  const auto w = ParseInt32(text.substr(0, x));
  const auto h = ParseInt32(text.substr(x + 1));
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  return RequestedSize{*w, *h};
}

}  // namespace vmo
