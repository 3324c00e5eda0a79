// Helpers of the import tests: the independent decoders and tools they check
// our readers against.
#pragma once

#include <string>

#include "disks/disk_test_util.h"
#include "drive/zip_writer.h"
#include "base/string_util.h"

namespace import_test {

using disk_test::Folder;
using disk_test::Pattern;
using disk_test::RequireTool;
using disk_test::Shell;

// node-pkware (installed by tools/setup_deps.sh) decoding a DCL stream.
inline std::string PkwareFolder() { return std::string(KORVANE_DEPS_PREFIX) + "/../npm"; }
inline std::string PkwareModule() { return PkwareFolder() + "/node_modules/node-pkware/dist/simple/index.js"; }
inline std::string PkwareExplodeCommand(const std::string& input, const std::string& output) {
    return "node " KORVANE_SOURCE_DIR "/tests/imports/pkware_explode.mjs " + PkwareFolder() + " " + input + " " +
           output;
}

inline std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// A ZIP made in memory, entries deflated at the given level.
inline std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries, int level = 6) {
    ZipWriter zip;
    EXPECT_TRUE(zip.Start());
    for (const auto& [name, data] : entries) EXPECT_TRUE(zip.Add(name, data.data(), data.size(), level, 0));
    std::string out;
    EXPECT_TRUE(zip.Finish(out));
    return out;
}

inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace import_test
