// Small text, time and file helpers shared by the virtual-camera classes.
#pragma once

#include <cstdint>
#include <string>

namespace Zorvid {

class PlatformString;

// Process-wide counter: returns the current value, then increments it.
uint64_t id();
// Local time now as "%Y%m%d%H%M%S".
std::string timeStamp();

// Replaces occurrences of `from` by `to`, searching again from the start after each replacement,
// so replacements cascade ("aaab", "ab" -> "b" gives "b"). An empty `from` changes nothing.
std::string replace(const std::string& text, const std::string& from, const std::string& to);
std::wstring replace(const std::wstring& text, const std::wstring& from, const std::wstring& to);

// Without leading and trailing white space.
std::string trimmed(const std::string& text);
std::wstring trimmed(const std::wstring& text);

// True when the names are equal or both files hold the same bytes.
bool isEqualFile(const std::wstring& fileName1, const std::wstring& fileName2);

// A zero-terminated UTF-8 copy that the caller releases with free(); null for a null argument.
char* MYCFStringCopyUTF8String(const PlatformString* string);

}  // namespace Zorvid
