// INI text files: [section] headers, key=value lines and comment lines, read and written whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CIniFile {
public:
  // One section header (empty Key) or key line.
  struct Record {
    std::string Comments;  // comment lines above the record, each ending in a line feed
    char Commented = ' ';  // ' ' for an active record, ';' or '#' for a commented-out one
    std::string Section;
    std::string Key;
    std::string Value;
  };

  enum CommentChar { Semicolon = ';', Hash = '#' };

  struct RecordSectionKeyIs {
    std::string section, key;
    bool operator()(const Record& r) const { return r.Section == section && r.Key == key; }
  };
  struct AscendingSectionSort {
    bool operator()(const Record& a, const Record& b) const { return a.Section < b.Section; }
  };
  struct DescendingSectionSort {
    bool operator()(const Record& a, const Record& b) const { return a.Section > b.Section; }
  };
  struct AscendingRecordSort {
    bool operator()(const Record& a, const Record& b) const { return a.Key < b.Key; }
  };
  struct DescendingRecordSort {
    bool operator()(const Record& a, const Record& b) const { return a.Key > b.Key; }
  };

  CIniFile() = default;
  virtual ~CIniFile() = default;

  // False when the file cannot be read or is malformed (a "[" line without "]"); the list is
  // then left untouched and one problem line names the file and line.
  static bool Load(const std::string& fileName, std::vector<Record>& content);
  // False when the file cannot be opened or written.
  static bool Save(const std::string& fileName, const std::vector<Record>& content);
  static bool Create(const std::string& fileName);
  static std::string Content(const std::string& fileName);

  static std::vector<std::string> GetSectionNames(const std::string& fileName);
  static std::vector<Record> GetSections(const std::string& fileName);
  static std::vector<Record> GetSection(const std::string& section, const std::string& fileName);
  // Both false for a file that cannot be read.
  static bool SectionExists(const std::string& section, const std::string& fileName);
  static bool RecordExists(const std::string& key, const std::string& section,
                           const std::string& fileName);
  static std::vector<Record> GetRecord(const std::string& key, const std::string& section,
                                       const std::string& fileName);
  static std::string GetValue(const std::string& key, const std::string& section,
                              const std::string& fileName);

  static bool SetValue(const std::string& key, const std::string& value, const std::string& section,
                       const std::string& fileName);
  static bool RenameSection(const std::string& oldName, const std::string& newName,
                            const std::string& fileName);
  static bool CommentRecord(CommentChar cc, const std::string& key, const std::string& section,
                            const std::string& fileName);
  static bool UnCommentRecord(const std::string& key, const std::string& section,
                              const std::string& fileName);
  static bool CommentSection(char commentChar, const std::string& section,
                             const std::string& fileName);
  static bool UnCommentSection(const std::string& section, const std::string& fileName);
  static bool DeleteRecord(const std::string& key, const std::string& section,
                           const std::string& fileName);
  static bool DeleteSection(const std::string& section, const std::string& fileName);
  static bool SetSectionComments(const std::string& comments, const std::string& section,
                                 const std::string& fileName);
  static bool SetRecordComments(const std::string& comments, const std::string& key,
                                const std::string& section, const std::string& fileName);
  static bool AddSection(const std::string& section, const std::string& fileName);
  static bool Sort(const std::string& fileName, bool descending);

  // Typed reads: false when the section or key is missing (or, for a string, the value is
  // empty); the value is left untouched then.
  static bool getData(std::string* value, const std::string& key, const std::string& section,
                      const std::string& fileName);
  static bool getData(int32_t* value, const std::string& key, const std::string& section,
                      const std::string& fileName);
  static bool getData(uint32_t* value, const std::string& key, const std::string& section,
                      const std::string& fileName);
  static bool getData(int16_t* value, const std::string& key, const std::string& section,
                      const std::string& fileName);
  static bool getData(float* value, const std::string& key, const std::string& section,
                      const std::string& fileName);
  static bool getData(bool* value, const std::string& key, const std::string& section,
                      const std::string& fileName);

  // Typed writes through SetValue; always true.
  static bool setData(const std::string& key, int32_t value, const std::string& section,
                      const std::string& fileName);
  static bool setData(const std::string& key, uint32_t value, const std::string& section,
                      const std::string& fileName);
  static bool setData(const std::string& key, int16_t value, const std::string& section,
                      const std::string& fileName);
  static bool setData(const std::string& key, float value, const std::string& section,
                      const std::string& fileName);
  static bool setData(const std::string& key, bool value, const std::string& section,
                      const std::string& fileName);

  // True when text equals one of the first count entries of array.
  static bool inStr_array(const char* text, const char* const* array, int count);
};
