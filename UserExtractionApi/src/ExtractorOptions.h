// ExtractorOptions: the extractor's command-line style option text, split into words and parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vmo {

// The values one option text gives; absent options stay empty (no default of their own).
struct ExtractorOptions {
  std::optional<std::string> camera;
  std::optional<std::string> calib;
  std::optional<std::string> dump;
  std::optional<int32_t> workers;
  std::optional<std::string> output;
  int32_t skipFrames = 0;
  std::optional<int32_t> duty;
  std::optional<int32_t> fps;
  std::optional<std::string> size;
  int32_t dnnQualityLevel = 1;
  std::optional<std::string> gpu;
  std::optional<std::string> chromakey;
  bool gtalpha = false;
  std::optional<int32_t> sfg;
  std::optional<int32_t> cameraVar;
  bool vertical = false;
};

// Cuts the text at every blank; double quotes group blanks into a word and are dropped (no
// escape, an unclosed quote runs to the end). Empty words are kept: the parser ignores them.
std::vector<std::string> SplitOptionWords(const std::string& text);

// Parses the text with the option table. Undeclared options and stray words are ignored;
// a malformed value, a missing value, a repeated option or an ambiguous abbreviation throws
// (a std::exception whose message is the parser's).
ExtractorOptions ParseExtractorOptions(const std::string& text);

// The declared options in order: the parser's display name ("-c [ --camera ]") and help text.
struct OptionDeclaration {
  std::string displayName;
  std::string help;
};
std::vector<OptionDeclaration> ExtractorOptionTable();

// "size" as width x height: {0, 0} for no request (no 'x', or 'x' first); nullopt when the text
// names a size that cannot be opened (a part not a 32-bit number, or a value of 0 or less).
struct RequestedSize {
  int32_t width = 0;
  int32_t height = 0;
};
std::optional<RequestedSize> ParseRequestedSize(const std::string& text);

}  // namespace vmo
