#pragma once
// Host-side FAT16 hard-disk images for end-to-end runs, made and read with
// dosfstools and mtools: one partition in an MBR on a 16-head, 63-sector
// geometry, as DOS expects of a hard disk.

#include <cstdint>
#include <string>
#include <vector>

struct DiskFile {
    std::string name;  // 8.3 name on the disk
    std::vector<uint8_t> data;
};

class FatDisk {
public:
    static constexpr uint32_t kHeads = 16;
    static constexpr uint32_t kSectorsPerTrack = 63;
    static constexpr uint32_t kCylinders = 41;  // about 20 MB
    static constexpr uint32_t kTotalSectors = kHeads * kSectorsPerTrack * kCylinders;
    static constexpr uint32_t kPartitionStart = kSectorsPerTrack;

    // Makes `path` holding `files` in the root folder; false (and why in
    // `error`) when a tool fails.
    bool Create(const std::string& path, const std::vector<DiskFile>& files);

    // The bytes of a file in the root folder (mtype, no conversion); false when
    // mtools cannot read it.
    bool ReadFile(const std::string& name, std::vector<uint8_t>* data) const;
    // The root folder's file names, upper case, sorted.
    std::vector<std::string> ListRoot() const;
    // Runs fsck.fat -n over the partition; true when it finds nothing to fix.
    bool CheckFileSystem(std::string* report) const;

    const std::string& path() const { return path_; }
    std::string error;

private:
    std::string MtoolsImage() const;
    std::string path_;
};

// Runs a shell command; its exit status, its output in `output` (standard
// output only unless `with_errors`).
int RunCommand(const std::string& command, std::string* output = nullptr, bool with_errors = true);
// A fresh folder under the system's temporary folder, removed on destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A 44.1 kHz 16-bit stereo WAV of `frames` CD sectors (588 sample pairs
// each); `sample` gives the data byte at each offset of the samples.
std::vector<uint8_t> CdAudioWav(uint32_t frames, uint8_t (*sample)(uint32_t offset));
