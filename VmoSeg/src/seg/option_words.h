// Splitting of the segmenter's option string into command-line words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vmoseg {

// Words at every blank; a double quote opens or closes a section whose blanks stay in the word
// (the quotes are dropped, there is no escape). Consecutive blanks give empty words; an empty
// text gives no word.
std::vector<std::string> SplitOptionWords(std::string_view text);

// Parses the words as a command line that declares no option and allows unknown ones; raises
// the parser's error for a malformed word (a long option ending in '='). Nothing is kept.
void CheckOptionWords(const std::vector<std::string>& words);

}  // namespace vmoseg
