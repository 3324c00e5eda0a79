// A host drive for the tests, sr0, holding one data disc of 1,000 sectors.
// Each test gives it its own answer to the SCSI commands that reach it.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "cdrom/cdrom_drive.h"

class OneDiscDrive : public CdRomHostIo {
public:
    std::vector<std::string> ListDrives() override { return {"sr0"}; }
    int Open(const std::string& path) override { return path == "/dev/sr0" ? 7 : -ENOENT; }
    void Close(int) override {}
    int ReadTocHeader(int, uint8_t& first, uint8_t& last) override {
        first = last = 1;
        return 0;
    }
    int ReadTocEntry(int, uint8_t track, uint8_t& control, uint32_t& lba) override {
        if (track != 1 && track != 0xAA) return -EINVAL;
        control = 0x04;
        lba = track == 1 ? 0 : 1000;
        return 0;
    }
    int SetSpeed(int, int) override { return 0; }
    int Eject(int) override { return 0; }
};
