// CIniFile: loading, writing and the static operations on INI files.
#include "tools/ini_file.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "utils/platform_report.h"

namespace {

// The carriage return is among the blanks, so lines of a CRLF file load the same as those of an LF
// file.
const char* const kBlanks = " \t\n\r";

// direction 0 both ends, 1 the start only, 2 the end only.
void Trim(std::string& text, const std::string& chars = kBlanks, int direction = 0) {
  const size_t first = text.find_first_not_of(chars);
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  // The end is cut before the start because `first` was measured on the uncut text; erasing the
  // start first would shift the positions. Text made up of blanks alone was cleared above,
  // whichever direction was asked for.
  if (direction == 0 || direction == 2) text.erase(text.find_last_not_of(chars) + 1);
  if (direction == 0 || direction == 1) text.erase(0, first);
}

bool IsCommentChar(char c) { return c == ';' || c == '#'; }

// Matches a section's header and its keys alike, since Load stores the section name in both. The
// comparison is exact, case included.
struct RecordSectionIs {
  std::string section;
  bool operator()(const CIniFile::Record& r) const { return r.Section == section; }
};

using Records = std::vector<CIniFile::Record>;

// Without a key the record is a section header, which is how Save tells the two apart. Comments
// and the comment mark keep the defaults of Record.
CIniFile::Record MakeRecord(const std::string& section, const std::string& key = {},
                            const std::string& value = {}) {
  CIniFile::Record r;
  r.Section = section;
  r.Key = key;
  r.Value = value;
  return r;
}

// atoi's reading (leading blanks, sign, digits; 0 without digits), clamped instead of undefined
// when the number does not fit.
int LeadingInt(const std::string& text) {
  // strtoll itself stops at the long long limits, so the clamp sees a defined number even for
  // endless digits: "99999999999" gives 2147483647, "12px" gives 12.
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Reads the value of an existing record; false when the section or the record is missing.
bool ReadValue(const std::string& key, const std::string& section, const std::string& fileName,
               std::string& value) {
  Records content;
  if (!CIniFile::Load(fileName, content)) return false;
  if (std::none_of(content.begin(), content.end(), RecordSectionIs{section})) return false;
  auto it = std::find_if(content.begin(), content.end(), CIniFile::RecordSectionKeyIs{section, key});
  if (it == content.end()) return false;
  value = it->Value;
  return true;
}

// Changes the first record with that section and key, then saves; false when the file cannot
// be read or the record is missing (nothing is written then).
template <typename Change>
bool ChangeRecord(const std::string& key, const std::string& section, const std::string& fileName,
                  Change change) {
  Records content;
  if (!CIniFile::Load(fileName, content)) return false;
  auto it = std::find_if(content.begin(), content.end(), CIniFile::RecordSectionKeyIs{section, key});
  if (it == content.end()) return false;
  // The change gets the whole list besides the iterator so that it can erase the record; the
  // iterator may be invalid afterwards and is not used again.
  change(content, it);
  return CIniFile::Save(fileName, content);
}

// Save writes a record's comments directly in front of it, so text without a final line feed would
// run into the record's own line: "; note" and "[net]" would become "; note[net]". Empty text
// stays empty, which removes the comments.
std::string WithLineFeed(std::string comments) {
  if (!comments.empty() && comments.back() != '\n') comments += '\n';
  return comments;
}

}  // namespace

// Parses the file in one pass into a flat list in file order, where a header is a record with an
// empty Key and each key carries the name of the section it stands under. The list is built aside
// and moved into `content` only at the end, so a failed load leaves the caller's records
// untouched.
bool CIniFile::Load(const std::string& fileName, std::vector<Record>& content) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in.is_open()) return false;

  Records records;
  std::string comments;
  std::string currentSection;
  std::string line;
  long lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    Trim(line);
    if (line.empty()) continue;

    Record r;
    if (IsCommentChar(line[0])) {
      // A comment line holding '[' or '=' is taken as a commented-out record: "; port=80" becomes
      // key "port", value "80", mark ';'. Other comment lines are gathered until the next record
      // takes them.
      if (line.find_first_of("[=") == std::string::npos) {
        comments += line + "\n";
        continue;
      }
      r.Commented = line[0];
      line.erase(0, 1);
      // Trims again because blanks may stand between the mark and the text; without this the key
      // in "; port=80" would be " port".
      Trim(line);
    }
    if (line.find('[') != std::string::npos) {
      line.erase(0, 1);
      const size_t close = line.find(']');
      // An unclosed header has no section name to take; refuse the file rather than guess.
      if (close == std::string::npos) {
        PLATFORM_ERROR("%s:%ld: section header without ']'", fileName.c_str(), lineNo);
        return false;
      }
      // Only the name remains, so text behind the bracket is dropped and an '=' there is not taken
      // for a key below: "[net] ; a=b" leaves "net".
      line.erase(close);
      r.Comments = comments;
      comments.clear();
      r.Section = line;
      // Remembered for the key lines that follow, which do not name their section themselves.
      currentSection = line;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      // The gathered comments belong to this record from here on; clearing them keeps them from
      // being attached to the next one as well.
      r.Comments = comments;
      comments.clear();
      r.Section = currentSection;
      // The first '=' splits the line, so a value may contain more of them: "url=a=b" gives "url"
      // and "a=b". Blanks beside the '=' stay part of the key and the value.
      r.Key = line.substr(0, eq);
      r.Value = line.substr(eq + 1);
    }
    if (comments.empty()) records.push_back(std::move(r));
  }
  // getline ends the loop at the end of the file and on a read error alike; only bad() tells them
  // apart, and a partly read list must not be saved back over the file.
  if (in.bad()) {
    PLATFORM_ERROR("%s: read failed", fileName.c_str());
    return false;
  }
  content = std::move(records);
  return true;
}

// Opening truncates the file, so `content` has to hold everything that is to remain. This is why
// the changing operations load the full list, edit it and write it back.
bool CIniFile::Save(const std::string& fileName, const std::vector<Record>& content) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  for (const Record& r : content) {
    out << r.Comments;
    // Section names are written by headers only; a key belongs to whichever header precedes it, so
    // the order of the records matters. An active record has ' ' as its mark, and Load trims that
    // leading blank away again.
    if (r.Key.empty())
      out << r.Commented << '[' << r.Section << "]\n";
    else
      out << r.Commented << r.Key << '=' << r.Value << '\n';
  }
  // Closing flushes the stream's buffer, so errors of the last write show up in the check that
  // follows.
  out.close();
  // A full disk must not pass for a saved file.
  if (out.fail()) {
    PLATFORM_ERROR("%s: write failed", fileName.c_str());
    return false;
  }
  return true;
}

// An existing file of that name is emptied.
bool CIniFile::Create(const std::string& fileName) { return Save(fileName, {}); }

// Gives the text as Save would write it, except that active records get no leading blank. It is
// rebuilt from the records, so blank lines of the file do not appear. An unreadable file and an
// empty one both give an empty string.
std::string CIniFile::Content(const std::string& fileName) {
  Records content;
  if (!Load(fileName, content)) return {};
  std::string s;
  for (const Record& r : content) {
    s += r.Comments;
    if (r.Commented != ' ') s += r.Commented;
    if (r.Key.empty())
      s += "[" + r.Section + "]";
    else
      s += r.Key + "=" + r.Value;
    s += '\n';
  }
  return s;
}

// Names come in file order, with repeated and commented-out headers included.
std::vector<std::string> CIniFile::GetSectionNames(const std::string& fileName) {
  std::vector<std::string> names;
  for (const Record& r : GetSections(fileName)) names.push_back(r.Section);
  return names;
}

std::vector<CIniFile::Record> CIniFile::GetSections(const std::string& fileName) {
  Records content, headers;
  if (Load(fileName, content))
    std::copy_if(content.begin(), content.end(), std::back_inserter(headers),
                 [](const Record& r) { return r.Key.empty(); });
  return headers;
}

// The result is empty for an unreadable file, a missing section and a section without keys;
// SectionExists tells the last from the others. Commented-out keys are included, so callers must
// look at Commented.
std::vector<CIniFile::Record> CIniFile::GetSection(const std::string& section,
                                                   const std::string& fileName) {
  Records content, keys;
  if (Load(fileName, content))
    std::copy_if(content.begin(), content.end(), std::back_inserter(keys),
                 [&](const Record& r) { return r.Section == section && !r.Key.empty(); });
  return keys;
}

// A header or a key is enough, commented out or not, so keys standing before the first header make
// the section "" exist.
bool CIniFile::SectionExists(const std::string& section, const std::string& fileName) {
  Records content;
  return Load(fileName, content) &&
         std::any_of(content.begin(), content.end(), RecordSectionIs{section});
}

bool CIniFile::RecordExists(const std::string& key, const std::string& section,
                            const std::string& fileName) {
  Records content;
  return Load(fileName, content) &&
         std::any_of(content.begin(), content.end(), RecordSectionKeyIs{section, key});
}

// Holds at most one record, the first match; an empty vector stands for a missing record or an
// unreadable file.
std::vector<CIniFile::Record> CIniFile::GetRecord(const std::string& key,
                                                  const std::string& section,
                                                  const std::string& fileName) {
  Records content, found;
  if (Load(fileName, content)) {
    auto it = std::find_if(content.begin(), content.end(), RecordSectionKeyIs{section, key});
    if (it != content.end()) found.push_back(*it);
  }
  return found;
}

// An empty string can mean an empty value, a missing record or an unreadable file.
std::string CIniFile::GetValue(const std::string& key, const std::string& section,
                               const std::string& fileName) {
  Records r = GetRecord(key, section, fileName);
  return r.empty() ? std::string() : r.front().Value;
}

// The file must already exist, since a failed load ends the call; Create makes an empty one.
bool CIniFile::SetValue(const std::string& key, const std::string& value,
                        const std::string& section, const std::string& fileName) {
  Records content;
  if (!Load(fileName, content)) return false;
  auto inSection = std::find_if(content.begin(), content.end(), RecordSectionIs{section});
  if (inSection == content.end()) {
    // The header has to go in ahead of the key, or the key would be read back as part of the
    // section before it.
    content.push_back(MakeRecord(section));
    content.push_back(MakeRecord(section, key, value));
  } else {
    // A new key goes right behind the section's first record, normally its header, and so ahead of
    // the older keys: adding b to "[net]", "a=1" gives "[net]", "b", "a=1".
    auto it = std::find_if(content.begin(), content.end(), RecordSectionKeyIs{section, key});
    if (it != content.end())
      it->Value = value;  // a commented-out key stays commented out
    else
      content.insert(inSection + 1, MakeRecord(section, key, value));
  }
  return Save(fileName, content);
}

// Header and keys are renamed together, as both carry the name. When no section matches, the file
// is still rewritten and the result is that of the save.
bool CIniFile::RenameSection(const std::string& oldName, const std::string& newName,
                             const std::string& fileName) {
  Records content;
  if (!Load(fileName, content)) return false;
  for (Record& r : content)
    if (r.Section == oldName) r.Section = newName;
  return Save(fileName, content);
}

// The enumerator's value is the mark character itself. A record already commented out just gets
// the new mark.
bool CIniFile::CommentRecord(CommentChar cc, const std::string& key, const std::string& section,
                             const std::string& fileName) {
  return ChangeRecord(key, section, fileName,
                      [cc](Records&, Records::iterator it) { it->Commented = static_cast<char>(cc); });
}

bool CIniFile::UnCommentRecord(const std::string& key, const std::string& section,
                               const std::string& fileName) {
  return ChangeRecord(key, section, fileName,
                      [](Records&, Records::iterator it) { it->Commented = ' '; });
}

// Marks the header and its keys alike, replacing earlier marks. Uncommenting comes through here
// with ' ', so it also activates keys that had been commented out one by one before.
bool CIniFile::CommentSection(char commentChar, const std::string& section,
                              const std::string& fileName) {
  Records content;
  if (!Load(fileName, content)) return false;
  for (Record& r : content)
    if (r.Section == section) r.Commented = commentChar;
  return Save(fileName, content);
}

bool CIniFile::UnCommentSection(const std::string& section, const std::string& fileName) {
  return CommentSection(' ', section, fileName);
}

// The comments above the record are stored in it and go with it.
bool CIniFile::DeleteRecord(const std::string& key, const std::string& section,
                            const std::string& fileName) {
  return ChangeRecord(key, section, fileName,
                      [](Records& content, Records::iterator it) { content.erase(it); });
}

// Removes the header, the keys and the comments attached to them. A section that is not there is
// no failure: the file is saved with the same records.
bool CIniFile::DeleteSection(const std::string& section, const std::string& fileName) {
  Records content;
  if (!Load(fileName, content)) return false;
  std::erase_if(content, RecordSectionIs{section});
  return Save(fileName, content);
}

// The empty key picks the section's header. The text replaces the earlier comments and is written
// as given, so it must bring its own ';' or '#' on each line to be read back as a comment.
bool CIniFile::SetSectionComments(const std::string& comments, const std::string& section,
                                  const std::string& fileName) {
  return ChangeRecord(std::string(), section, fileName, [&](Records&, Records::iterator it) {
    it->Comments = WithLineFeed(comments);
  });
}

bool CIniFile::SetRecordComments(const std::string& comments, const std::string& key,
                                 const std::string& section, const std::string& fileName) {
  return ChangeRecord(key, section, fileName, [&](Records&, Records::iterator it) {
    it->Comments = WithLineFeed(comments);
  });
}

// The header goes to the end of the file, where it takes no keys from the sections before it.
bool CIniFile::AddSection(const std::string& section, const std::string& fileName) {
  Records content;
  if (!Load(fileName, content)) return false;
  content.push_back(MakeRecord(section));
  return Save(fileName, content);
}

bool CIniFile::Sort(const std::string& fileName, bool descending) {
  Records content;
  if (!Load(fileName, content)) return false;
  Records headers;
  std::copy_if(content.begin(), content.end(), std::back_inserter(headers),
               [](const Record& r) { return r.Key.empty(); });
  // Without headers the sorted list would be empty, and saving it would wipe the file.
  if (headers.empty()) return false;
  if (descending)
    std::sort(headers.begin(), headers.end(), DescendingSectionSort());
  else
    std::sort(headers.begin(), headers.end(), AscendingSectionSort());

  Records sorted;
  for (const Record& header : headers) {
    sorted.push_back(header);
    // Keys are gathered and sorted per header, because a saved key line does not name its section;
    // sorting one flat list would move keys under foreign headers.
    Records keys;
    std::copy_if(content.begin(), content.end(), std::back_inserter(keys),
                 [&](const Record& r) { return r.Section == header.Section && !r.Key.empty(); });
    if (descending)
      std::sort(keys.begin(), keys.end(), DescendingRecordSort());
    else
      std::sort(keys.begin(), keys.end(), AscendingRecordSort());
    sorted.insert(sorted.end(), keys.begin(), keys.end());
  }
  return Save(fileName, sorted);
}

// An empty value counts as no data here, and on false `*value` keeps what it held, so a caller can
// set a default beforehand.
bool CIniFile::getData(std::string* value, const std::string& key, const std::string& section,
                       const std::string& fileName) {
  std::string text;
  if (!value || !ReadValue(key, section, fileName, text) || text.empty()) return false;
  *value = text;
  return true;
}

// True means that the record was found, not that it held a number: "abc" gives 0 and true.
bool CIniFile::getData(int32_t* value, const std::string& key, const std::string& section,
                       const std::string& fileName) {
  std::string text;
  if (!value || !ReadValue(key, section, fileName, text)) return false;
  *value = LeadingInt(text);
  return true;
}

bool CIniFile::getData(uint32_t* value, const std::string& key, const std::string& section,
                       const std::string& fileName) {
  std::string text;
  if (!value || !ReadValue(key, section, fileName, text)) return false;
  *value = static_cast<uint32_t>(LeadingInt(text));
  return true;
}

bool CIniFile::getData(int16_t* value, const std::string& key, const std::string& section,
                       const std::string& fileName) {
  std::string text;
  if (!value || !ReadValue(key, section, fileName, text)) return false;
  *value = static_cast<int16_t>(LeadingInt(text));
  return true;
}

// As with the integers, text that does not start with a number gives 0 and still true.
bool CIniFile::getData(float* value, const std::string& key, const std::string& section,
                       const std::string& fileName) {
  std::string text;
  if (!value || !ReadValue(key, section, fileName, text)) return false;
  *value = std::strtof(text.c_str(), nullptr);
  return true;
}

// Only the exact text "true" sets the value; "True" and "1" read as false. The result tells
// whether the record was found, so the flag itself must be taken from `*value`.
bool CIniFile::getData(bool* value, const std::string& key, const std::string& section,
                       const std::string& fileName) {
  std::string text;
  if (!value || !ReadValue(key, section, fileName, text)) return false;
  *value = text == "true";
  return true;
}

namespace {
// Uses the stream's default format, which gives a float six significant digits: 0.1234567 becomes
// "0.123457".
template <typename T>
std::string ToText(T value) {
  std::ostringstream s;
  s << value;
  return s.str();
}
}  // namespace

bool CIniFile::setData(const std::string& key, int32_t value, const std::string& section,
                       const std::string& fileName) {
  SetValue(key, ToText(value), section, fileName);
  return true;
}

bool CIniFile::setData(const std::string& key, uint32_t value, const std::string& section,
                       const std::string& fileName) {
  SetValue(key, ToText(value), section, fileName);
  return true;
}

bool CIniFile::setData(const std::string& key, int16_t value, const std::string& section,
                       const std::string& fileName) {
  SetValue(key, ToText(value), section, fileName);
  return true;
}

bool CIniFile::setData(const std::string& key, float value, const std::string& section,
                       const std::string& fileName) {
  SetValue(key, ToText(value), section, fileName);
  return true;
}

// Written as words because getData compares with "true"; ToText would give "1" or "0".
bool CIniFile::setData(const std::string& key, bool value, const std::string& section,
                       const std::string& fileName) {
  SetValue(key, value ? "true" : "false", section, fileName);
  return true;
}

// Exact, case-sensitive search. Null entries are skipped, and `count` must not exceed the array's
// length; zero or a negative count finds nothing.
bool CIniFile::inStr_array(const char* text, const char* const* array, int count) {
  if (!text || !array) return false;
  for (int i = 0; i < count; ++i)
    if (array[i] && std::strcmp(text, array[i]) == 0) return true;
  return false;
}
