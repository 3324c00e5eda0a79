/*
 * Start() prepares a home folder with the floppy image and config.ini, then launches the program
 * on it; tests talk to it through the inherited Call(). SymbolAddress() finds nothing until a test
 * has loaded a map with the "symbols" tool.
 */
#pragma once
// The program over --mcp-stdio with the debugger's boot sector (DBGTEST.BIN)
// on a floppy in a throwaway home, drive timing on; the home goes with it.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/boot_machine.h"
#include "common/mcp_program.h"
#include "base/embedded_files.h"

const std::string kDbgtestMap = std::string(KORVANE_BINARY_DIR) + "/guest/DBGTEST.MAP";

class DbgtestProgram : public StdioProgram {
public:
    ~DbgtestProgram() {
        // Stopped first, so the folder is not deleted under a running program. The error code
        // keeps remove_all from throwing out of the destructor.
        Stop();
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }
    bool Start() {
        const EmbeddedFile* sector = FindEmbeddedFile("DBGTEST.BIN");
        if (sector == nullptr) return false;
        // mkdtemp fills in the X's in place, hence the writable array.
        char pattern[] = "/tmp/korvane_dbgtest_XXXXXX";
        if (!mkdtemp(pattern)) return false;
        home_ = pattern;
        const std::vector<uint8_t> image = FloppyWithBootSector(sector->data, sector->size);
        const std::string floppy = home_ + "/dbgtest.img";
        {
            std::ofstream out(floppy, std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
            if (!out) return false;
            const std::string settings = home_ + "/data/Velmarch/Korvane";
            std::error_code ec;
            // A failure here is not tested by itself: config.ini then cannot be opened and the
            // check on ini returns false.
            std::filesystem::create_directories(settings, ec);
            std::ofstream ini(settings + "/config.ini");
            ini << "[General]\nVersion = 1\n[Machine]\nDriveTiming = 1\n";
            if (!ini) return false;
        }
        return StdioProgram::Start(home_, {"--model", "486dx2_66", floppy}) && hello.contains("result");
    }
    // The address of a map symbol once the map is loaded, or "".
    std::string SymbolAddress(const std::string& name) {
        // A missing count reads as 0; of several matches the first is taken.
        nlohmann::json a = Call("symbols", {{"action", "list"}, {"name", name}});
        if (a.value("count", 0) < 1) return "";
        return a["matches"][0]["address"].get<std::string>();
    }

private:
    std::string home_;
};
