#include "base/ini_file.h"

#include <cstdio>

#include "base/host_files.h"

namespace {

bool IsIniBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Key text as written: a literal '=' in a key must not end the key.
std::string EscapeKey(const std::string& key) {
    std::string out = key;
    ini_replace_all(out, "=", "\\=");
    return out;
}

std::string KeyLine(const std::string& key, const std::string& value, bool pretty) {
    std::string v = value;
    ini_trim(v);
    return EscapeKey(key) + (pretty ? " = " : "=") + v;
}

}  // namespace

void ini_trim(std::string& text) {
    size_t begin = 0;
    while (begin < text.size() && IsIniBlank(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && IsIniBlank(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
}

void ini_replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

IniLineKind ini_parse_line(const std::string& raw, std::string& first, std::string& second) {
    first.clear();
    second.clear();
    std::string line = raw;
    ini_trim(line);
    if (line.empty()) return IniLineKind::None;
    if (line[0] == ';') return IniLineKind::Comment;
    if (line[0] == '[') {
        std::string head = line;
        size_t semi = head.find(';');
        if (semi != std::string::npos) head.resize(semi);
        size_t close = head.rfind(']');
        if (close != std::string::npos) {
            first = head.substr(1, close - 1);
            ini_trim(first);
            return IniLineKind::Section;
        }
    }
    std::string copy = line;
    ini_replace_all(copy, "\\=", "  ");
    size_t eq = copy.find('=');
    if (eq == std::string::npos) return IniLineKind::Invalid;
    first = line.substr(0, eq);
    ini_trim(first);
    ini_replace_all(first, "\\=", "=");
    second = line.substr(eq + 1);
    ini_trim(second);
    return IniLineKind::KeyValue;
}

// --- IniSection ---

bool IniSection::Has(const std::string& key) const {
    std::string k = key;
    ini_trim(k);
    return index_.count(k) != 0;
}

std::string IniSection::Get(const std::string& key) const {
    std::string k = key;
    ini_trim(k);
    auto it = index_.find(k);
    return it == index_.end() ? std::string() : entries_[it->second].second;
}

std::string& IniSection::Value(const std::string& key) {
    std::string k = key;
    ini_trim(k);
    auto it = index_.find(k);
    if (it != index_.end()) return entries_[it->second].second;
    index_[k] = entries_.size();
    entries_.emplace_back(k, std::string());
    return entries_.back().second;
}

// --- IniFile ---

bool IniFile::Has(const std::string& name) const { return Find(name) != nullptr; }

const IniSection* IniFile::Find(const std::string& name) const {
    std::string n = name;
    ini_trim(n);
    auto it = index_.find(n);
    return it == index_.end() ? nullptr : &sections_[it->second].second;
}

IniSection IniFile::GetSection(const std::string& name) const {
    const IniSection* s = Find(name);
    return s ? *s : IniSection();
}

IniSection& IniFile::Section(const std::string& name) {
    std::string n = name;
    ini_trim(n);
    auto it = index_.find(n);
    if (it != index_.end()) return sections_[it->second].second;
    index_[n] = sections_.size();
    sections_.emplace_back(n, IniSection());
    return sections_.back().second;
}

void IniFile::Clear() {
    sections_.clear();
    index_.clear();
}

// --- IniFileStream ---

IniFileStream::IniFileStream(const std::string& path, bool keep_lines) : keep_lines_(keep_lines) {
    if (path.empty()) return;
    FILE* f = open_file_utf8(path.c_str(), "rb");
    if (!f) return;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data_.append(buffer, n);
    open_ = !std::ferror(f);
    std::fclose(f);
    if (!open_) data_.clear();
}

std::vector<std::string> IniFileStream::ReadLines() {
    std::vector<std::string> lines;
    size_t start = 0;
    if (data_.size() >= 3 && (uint8_t)data_[0] == 0xEF && (uint8_t)data_[1] == 0xBB && (uint8_t)data_[2] == 0xBF) {
        bom_ = true;
        start = 3;
    }
    if (data_.empty()) return lines;
    std::string current;
    for (size_t i = start; i < data_.size(); ++i) {
        char c = data_[i];
        if (c == '\0' || c == '\r') continue;
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    lines.push_back(current);
    return lines;
}

bool IniFileStream::Parse(IniFile& ini) {
    if (!open_) return false;
    lines_.clear();
    IniSection* current = nullptr;
    std::string first, second;
    for (const std::string& raw : ReadLines()) {
        IniLineKind kind = ini_parse_line(raw, first, second);
        bool keep = true;
        switch (kind) {
            case IniLineKind::Section: current = &ini.Section(first); break;
            case IniLineKind::KeyValue:
                if (current)
                    current->Value(first) = second;
                else
                    keep = false;  // key lines before the first section belong nowhere
                break;
            case IniLineKind::Invalid: keep = false; break;
            default: break;
        }
        if (keep && keep_lines_) lines_.push_back(raw);
    }
    return true;
}

bool IniFileStream::Read(const std::string& path, IniFile& ini) {
    ini.Clear();
    if (path.empty()) return false;
    IniFileStream stream(path, false);
    return stream.Parse(ini);
}

// --- writing ---

std::vector<std::string> ini_write_merged(bool pretty, const std::vector<std::string>& old_lines,
                                          const IniFile& old_ini, const IniFile& new_ini) {
    std::vector<std::string> out;
    std::string section;
    bool have_section = false;
    bool kept = false;
    bool blank_mark = false;
    size_t insert_at = 0;

    auto flush = [&]() {
        if (!have_section || !kept) return;
        const IniSection* now = new_ini.Find(section);
        const IniSection* before = old_ini.Find(section);
        if (now && before) {
            std::vector<std::string> added;
            for (const auto& kv : now->Entries())
                if (!before->Has(kv.first)) added.push_back(KeyLine(kv.first, kv.second, pretty));
            out.insert(out.begin() + (ptrdiff_t)insert_at, added.begin(), added.end());
        }
        kept = false;
    };

    std::string first, second;
    for (const std::string& raw : old_lines) {
        IniLineKind kind = ini_parse_line(raw, first, second);
        if (kind == IniLineKind::Section) {
            if (have_section && kept) flush();
            section = first;
            have_section = true;
            if (new_ini.Has(section)) {
                out.push_back(raw);
                kept = true;
                blank_mark = false;
                insert_at = out.size();
            } else {
                kept = false;
                blank_mark = true;
            }
            continue;
        }
        if (kind == IniLineKind::KeyValue) {
            if (!have_section || !kept) continue;
            const IniSection* now = new_ini.Find(section);
            if (!now || !now->Has(first)) continue;
            std::string value = now->Get(first);
            if (value == second) {
                out.push_back(raw);
            } else {
                std::string v = value;
                ini_trim(v);
                if (second.empty()) {
                    out.push_back(raw + v);
                } else {
                    std::string copy = raw;
                    ini_replace_all(copy, "\\=", "  ");
                    size_t eq = copy.find('=');
                    size_t pos = eq + 1;
                    while (pos < copy.size() && IsIniBlank(copy[pos])) ++pos;
                    std::string line = raw.substr(0, pos);
                    if (pretty && pos == eq + 1) line += ' ';
                    out.push_back(line + v);
                }
            }
            insert_at = out.size();
            continue;
        }
        if (kind == IniLineKind::Invalid) continue;
        if (raw.empty() && blank_mark) {
            blank_mark = false;
            continue;
        }
        out.push_back(raw);
    }
    flush();

    for (const auto& sec : new_ini.Sections()) {
        if (old_ini.Has(sec.first)) continue;
        if (pretty && !out.empty() && !out.back().empty()) out.push_back(std::string());
        out.push_back("[" + sec.first + "]");
        for (const auto& kv : sec.second.Entries()) out.push_back(KeyLine(kv.first, kv.second, pretty));
    }
    return out;
}

bool IniFileWriter::Render(const IniFile& ini, std::string& out) {
    out.clear();
    uint64_t size = 0;
    int64_t mtime = 0;
    if (!GetFileInfo(path_.c_str(), size, mtime)) {
        bool firstSection = true;
        for (const auto& sec : ini.Sections()) {
            if (!firstSection) out += pretty_ ? "\r\n\r\n" : "\r\n";
            firstSection = false;
            out += "[" + sec.first + "]";
            for (const auto& kv : sec.second.Entries()) out += "\r\n" + KeyLine(kv.first, kv.second, pretty_);
        }
        return true;
    }
    IniFileStream stream(path_, true);
    IniFile old_ini;
    if (!stream.Parse(old_ini)) return false;
    std::vector<std::string> lines = ini_write_merged(pretty_, stream.Lines(), old_ini, ini);
    if (stream.HasBom()) out += "\xEF\xBB\xBF";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\r\n";
        out += lines[i];
    }
    return true;
}

bool IniFileWriter::Write(const IniFile& ini) {
    if (path_.empty()) return false;
    std::string bytes;
    if (!Render(ini, bytes)) return false;
    return WriteFileAtomic(path_.c_str(), bytes.data(), bytes.size());
}
