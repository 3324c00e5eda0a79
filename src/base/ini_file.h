#pragma once
// INI text files: an order-keeping model of sections and keys, a reader and a
// writer that either writes a fresh file or merges into the existing one,
// keeping its comments, blank lines, key spelling and spacing.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Removes space, tab, LF, CR, form feed and vertical tab from both ends.
void ini_trim(std::string& text);
// Replaces every occurrence, continuing after each inserted replacement.
void ini_replace_all(std::string& text, const std::string& from, const std::string& to);

enum class IniLineKind { None = 0, Comment = 1, Section = 2, KeyValue = 3, Invalid = 4 };

// Classifies one line; `first` gets the section name or the key, `second` the value.
IniLineKind ini_parse_line(const std::string& line, std::string& first, std::string& second);

// Keys in first-insertion order; lookups trim the key and compare bytes.
class IniSection {
public:
    bool Has(const std::string& key) const;
    std::string Get(const std::string& key) const;
    // The stored value, appended empty at the end when missing.
    std::string& Value(const std::string& key);
    size_t Size() const { return entries_.size(); }
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, size_t> index_;
};

class IniFile {
public:
    bool Has(const std::string& name) const;
    IniSection GetSection(const std::string& name) const;
    // The section, appended empty at the end when missing.
    IniSection& Section(const std::string& name);
    // Null when missing.
    const IniSection* Find(const std::string& name) const;
    void Clear();
    size_t Size() const { return sections_.size(); }
    const std::vector<std::pair<std::string, IniSection>>& Sections() const { return sections_; }

private:
    std::vector<std::pair<std::string, IniSection>> sections_;
    std::unordered_map<std::string, size_t> index_;
};

class IniFileStream {
public:
    IniFileStream(const std::string& path, bool keep_lines);
    bool IsOpen() const { return open_; }
    // Adds every line of the file to `ini`; false when the file is not open.
    bool Parse(IniFile& ini);
    bool HasBom() const { return bom_; }
    const std::vector<std::string>& Lines() const { return lines_; }
    // Clears `ini`, then reads the file at `path` into it.
    static bool Read(const std::string& path, IniFile& ini);

private:
    std::vector<std::string> ReadLines();

    std::string data_;
    bool open_ = false;
    bool keep_lines_ = false;
    bool bom_ = false;
    std::vector<std::string> lines_;
};

class IniFileWriter {
public:
    IniFileWriter(const std::string& path, bool pretty) : path_(path), pretty_(pretty) {}
    // Writes fresh when the path does not exist, else merges into it. The
    // result goes through a temporary file moved into place, so a failed write
    // never leaves a half-written file behind.
    bool Write(const IniFile& ini);
    // The bytes Write would store, without touching the file system beyond
    // reading the existing file. False when an existing file cannot be read.
    bool Render(const IniFile& ini, std::string& out);

private:
    std::string path_;
    bool pretty_;
};

std::vector<std::string> ini_write_merged(bool pretty, const std::vector<std::string>& old_lines,
                                          const IniFile& old_ini, const IniFile& new_ini);
