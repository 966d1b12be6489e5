// The segmenter's option string: word splitting and the command-line check.
#include "seg/option_words.h"

#include <boost/program_options.hpp>

namespace vmoseg {

std::vector<std::string> SplitOptionWords(std::string_view text) {
  std::vector<std::string> words;
  // Without this return, the push after the loop would give one empty word.
  if (text.empty()) return words;
  std::string word;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  // The last word has no blank after it; an unclosed quote also ends here, without an error.
  words.push_back(std::move(word));
  return words;
}

void CheckOptionWords(const std::vector<std::string>& words) {
  namespace po = boost::program_options;
  po::options_description none;
  po::variables_map vm;
  po::store(po::command_line_parser(words).options(none).allow_unregistered().run(), vm);
  po::notify(vm);
}

}  // namespace vmoseg
