/*
 * Inflates the file in 64 KiB pieces and splits them at newlines, keeping an unfinished line in
 * `current` so that it may run across pieces.
 */
#pragma once
// Reads a gzip-compressed text file as its non-empty lines.

#include <zlib.h>

#include <string>
#include <vector>

inline bool ReadGzipLines(const std::string& path, std::vector<std::string>& lines) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    std::string current;
    char buffer[65536];
    int n;
    while ((n = gzread(f, buffer, sizeof(buffer))) > 0) {
        for (int i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                current.push_back(buffer[i]);
            } else if (!current.empty()) {
                lines.push_back(std::move(current));
                current.clear();
            }
        }
    }
    // A last line without a newline at its end still counts.
    if (!current.empty()) lines.push_back(std::move(current));
    gzclose(f);
    return true;
}
