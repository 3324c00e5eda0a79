/*
 * Builds hard disk images with one FAT16 partition, reads them back and checks them, and makes WAV
 * data for CD audio. The partition table is written by hand, while the file system work goes to
 * mkfs.fat, mtools and fsck.fat through RunCommand(). Create() has to come first on a FatDisk, as
 * it sets the path the other methods use.
 */
#include "disk_tools.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

// A CHS triple as the partition table stores it.
void PutChs(uint8_t* p, uint32_t lba) {
    // Sectors count from 1, heads and cylinders from 0. The cylinder has ten bits, its top two
    // sharing the sector byte: cylinder 0x123 puts 0x40 into p[1] and 0x23 into p[2].
    uint32_t cylinder = lba / (FatDisk::kHeads * FatDisk::kSectorsPerTrack);
    uint32_t head = lba / FatDisk::kSectorsPerTrack % FatDisk::kHeads;
    uint32_t sector = lba % FatDisk::kSectorsPerTrack + 1;
    p[0] = uint8_t(head);
    p[1] = uint8_t(sector | ((cylinder >> 2) & 0xC0));
    p[2] = uint8_t(cylinder);
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Returns the exit code, or -1 when the shell could not be started or did not exit normally. The
// command should be a single one: in a pipeline the variable would reach only the first part and
// the redirection only the last.
int RunCommand(const std::string& command, std::string* output, bool with_errors) {
    // mtools refuses images whose boot sector geometry it doubts unless told.
    std::string full = "MTOOLS_SKIP_CHECK=1 " + command + (with_errors ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // The pipe has been read to its end by now, so the child cannot block on a full pipe while
    // pclose waits for it.
    int status = pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// On failure path_ stays empty, which callers test and the destructor skips.
TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// mtools takes the partition's place as a byte offset after "@@", hence the sector number times
// 512.
std::string FatDisk::MtoolsImage() const { return Quote(path_ + "@@" + std::to_string(kPartitionStart * 512)); }

bool FatDisk::Create(const std::string& path, const std::vector<DiskFile>& files) {
    path_ = path;
    std::vector<uint8_t> image(size_t(kTotalSectors) * 512, 0);
    // First of the four partition entries; the other three stay zero, meaning unused.
    uint8_t* entry = &image[446];
    const uint32_t last = kTotalSectors - 1;
    entry[0] = 0x00;
    PutChs(entry + 1, kPartitionStart);
    entry[4] = 0x04;  // FAT16 under 32 MB
    PutChs(entry + 5, last);
    PutLe32(entry + 8, kPartitionStart);
    PutLe32(entry + 12, kTotalSectors - kPartitionStart);
    image[510] = 0x55;
    image[511] = 0xAA;
    if (!WriteBytes(path, image)) {
        error = "cannot write " + path;
        return false;
    }
    std::string out;
    // Rounds down, so with an odd sector count the file system ends one sector short of the
    // partition and never past it.
    const uint32_t blocks = (kTotalSectors - kPartitionStart) / 2;  // 1 KB blocks
    // The fixed volume ID and --invariant keep the result the same from run to run. Here --offset
    // counts sectors, unlike the byte offset mtools takes.
    std::string mkfs = "mkfs.fat -F 16 -n KORVANE -i 4B525645 --invariant -g 16/63 -h " +
                       std::to_string(kPartitionStart) + " --offset=" + std::to_string(kPartitionStart) + " " +
                       Quote(path) + " " + std::to_string(blocks);
    if (RunCommand(mkfs, &out) != 0) {
        error = mkfs + ": " + out;
        return false;
    }
    std::string folder = std::filesystem::path(path).parent_path().string();
    for (const DiskFile& f : files) {
        // Each file is first written beside the image and stays there, so path needs a folder
        // part.
        std::string host = folder + "/" + f.name;
        if (!WriteBytes(host, f.data)) {
            error = "cannot write " + host;
            return false;
        }
        // With -o mcopy overwrites an existing name without asking. The name after "::" is not
        // quoted and must be plain to the shell.
        std::string copy = "mcopy -o -i " + MtoolsImage() + " " + Quote(host) + " ::" + f.name;
        if (RunCommand(copy, &out) != 0) {
            error = copy + ": " + out;
            return false;
        }
    }
    return true;
}

bool FatDisk::ReadFile(const std::string& name, std::vector<uint8_t>* data) const {
    std::string out;
    // Standard output is the file's content, so error messages are kept out of it. On failure data
    // is left as it was.
    if (RunCommand("mtype -i " + MtoolsImage() + " ::" + name, &out, false) != 0) return false;
    data->assign(out.begin(), out.end());
    return true;
}

std::vector<std::string> FatDisk::ListRoot() const {
    std::string out;
    std::vector<std::string> names;
    // An empty list can thus mean a failed mdir as well as an empty root.
    if (RunCommand("mdir -b -i " + MtoolsImage() + " ::", &out) != 0) return names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Bare lines read "::/NAME.EXT".
        size_t slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        std::string name = line.substr(slash + 1);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (!name.empty()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The report must not be null, since the early failures write to it directly.
bool FatDisk::CheckFileSystem(std::string* report) const {
    // fsck.fat takes no offset: check a copy of the partition alone.
    TempFolder tmp;
    if (tmp.path().empty()) {
        *report = "cannot make a temporary folder";
        return false;
    }
    std::string part = tmp.path() + "/partition.img";
    std::string out;
    // No count is given: the partition runs to the end of the disk, so the copy does too.
    std::string dd = "dd if=" + Quote(path_) + " of=" + Quote(part) +
                     " bs=512 skip=" + std::to_string(kPartitionStart) + " status=none";
    if (RunCommand(dd, &out) != 0) {
        *report = dd + ": " + out;
        return false;
    }
    int status = RunCommand("fsck.fat -n " + Quote(part), report);
    return status == 0;
}

// One CD frame is 2352 bytes, so 75 frames give 176400 bytes, a second of 16-bit stereo at 44100
// Hz. The callback supplies single bytes by their offset in the audio data, not whole samples.
std::vector<uint8_t> CdAudioWav(uint32_t frames, uint8_t (*sample)(uint32_t offset)) {
    const uint32_t data = frames * 2352;
    std::vector<uint8_t> b(44 + data);
    auto le = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    std::memcpy(&b[0], "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 of header less 8 is 36.
    le(4, 36 + data, 4);
    std::memcpy(&b[8], "WAVEfmt ", 8);
    le(16, 16, 4);
    le(20, 1, 2);
    le(22, 2, 2);
    le(24, 44100, 4);
    le(28, 44100 * 4, 4);
    le(32, 4, 2);
    le(34, 16, 2);
    std::memcpy(&b[36], "data", 4);
    le(40, data, 4);
    for (uint32_t i = 0; i < data; ++i) b[44 + i] = sample(i);
    return b;
}
