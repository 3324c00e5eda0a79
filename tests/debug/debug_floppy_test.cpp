// A floppy's geometry from its tracks (malformed D77 images included), its
// disk name, the disk viewer's ranges, track states and data cut, and the
// floppy controller's lines. Needs nothing but the drive and the devices, so
// it also builds alone with the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "debug/debug_floppy.h"
#include "devices/floppy_controller.h"
#include "drive/floppy_disk.h"

namespace {

// ---- D77 fixtures ------------------------------------------------------------

struct Sector {
    // Goes into the sector header and also fills the data, so a sector's bytes tell which one it
    // is.
    uint8_t r;
    uint16_t size;
    uint8_t status = 0;
    bool deleted = false;
};

// Stores the low byte first whatever the host's order. Bits above 16 are dropped, which lets Put32
// pass its whole value for the low half.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// A D77 image: the tracks given by index, each a run of sectors with its
// data filled with the sector number.
class D77 {
public:
    // A zeroed header leaves every track offset at 0, which stands for a track that is absent.
    D77() : bytes(FLOPPY_D77_HEADER, 0) { std::memcpy(bytes.data(), "FIXTURE", 7); }
    // Appends a track at the end of the image, so the order of calls decides where the data lies
    // while index decides which table entry points to it. A count_field of 0 writes the true
    // sector count; another value lets a test make the headers lie.
    void Track(int index, const std::vector<Sector>& sectors, uint16_t count_field = 0) {
        // Must come before the loop: the current end of the image is where this track starts.
        Put32(bytes, 0x20 + 4 * size_t(index), uint32_t(bytes.size()));
        for (const Sector& s : sectors) {
            const size_t at = bytes.size();
            // Fills header and data alike with the sector number; the next line clears the 16
            // header bytes again.
            bytes.resize(at + 16 + s.size, s.r);
            std::memset(&bytes[at], 0, 16);
            // Even indexes are head 0 and odd ones head 1, so index 5 is cylinder 2, head 1.
            bytes[at] = uint8_t(index / 2);
            bytes[at + 1] = uint8_t(index % 2);
            bytes[at + 2] = s.r;
            // A 256-byte sector gets 0 here just like a 128-byte one; its real length is the field
            // at offset 14.
            bytes[at + 3] = s.size >= 512 ? 2 : 0;
            Put16(bytes, at + 4, count_field ? count_field : uint16_t(sectors.size()));
            bytes[at + 7] = s.deleted ? 0x10 : 0;
            bytes[at + 8] = s.status;
            Put16(bytes, at + 14, s.size);
        }
        Put32(bytes, 0x1C, uint32_t(bytes.size()));
    }
    // The disk gets its own copy of the bytes, and its size from the vector rather than from the
    // header field, so a test that cuts the image afterwards is seen at its cut size.
    FloppyDisk Disk() const {
        FloppyDisk d;
        d.present = 1;
        d.image = bytes;
        d.image_size = uint32_t(bytes.size());
        return d;
    }
    std::vector<uint8_t> bytes;
};

std::vector<Sector> Sectors(int count, uint16_t size) {
    std::vector<Sector> s;
    for (int i = 1; i <= count; ++i) s.push_back({uint8_t(i), size});
    return s;
}

D77 Standard144() {
    D77 d;
    for (int t = 0; t < 160; ++t) d.Track(t, Sectors(18, 512));
    return d;
}

TEST(DebugFloppyGeometry, LayoutsFromTheTracks) {
    D77 mixed;
    mixed.Track(0, Sectors(9, 512));
    for (int t = 1; t < 160; ++t) mixed.Track(t, Sectors(18, 512));
    D77 single;
    // Only even indexes are written, so head 1 has no tracks and the disk must count as one-sided.
    for (int t = 0; t < 80; ++t) single.Track(t * 2, Sectors(9, 512));
    D77 sizes;  // a 256-byte sector on track 3 only
    for (int t = 0; t < 4; ++t) sizes.Track(t, t == 3 ? std::vector<Sector>{{1, 256}} : Sectors(1, 512));
    const struct {
        const char* name;
        D77 image;
        // In the second row the sector count is the 9 of track 0, while the total adds up each
        // track: 9 + 159 * 18 = 2871 sectors, or 1469952 bytes. The last row has four tracks,
        // hence two cylinders, and 3 * 512 + 256 = 1792 bytes.
        DebugFloppyGeometry want;
    } cases[] = {
        {"1.44M", Standard144(), {80, 2, 18, 512, 1474560, false}},
        {"9 then 18", mixed, {80, 2, 9, 512, (9 + 159 * 18) * 512, true}},
        {"one head", single, {80, 1, 9, 512, 80 * 9 * 512, false}},
        {"sizes", sizes, {2, 2, 1, 512, 3 * 512 + 256, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugFloppyGeometry g;
        ASSERT_TRUE(debug_floppy_geometry(c.image.Disk(), &g));
        EXPECT_EQ(g.cylinders, c.want.cylinders);
        EXPECT_EQ(g.heads, c.want.heads);
        EXPECT_EQ(g.sectors, c.want.sectors);
        EXPECT_EQ(g.sector_size, c.want.sector_size);
        EXPECT_EQ(g.total_bytes, c.want.total_bytes);
        EXPECT_EQ(g.mixed, c.want.mixed);
    }
}

// Malformed images: a track that points or runs past the end, or into the
// track table, reads as empty; nothing outside the image is read (the
// sanitizer build checks the reads).
TEST(DebugFloppyGeometry, MalformedTracksCountAsEmpty) {
    D77 offset_past;
    offset_past.Track(0, Sectors(2, 512));
    Put32(offset_past.bytes, 0x20 + 4 * 1, uint32_t(offset_past.bytes.size()) + 4096);

    D77 data_past;
    data_past.Track(0, Sectors(2, 512));
    data_past.Track(1, Sectors(2, 512));
    // The first sector of track 1 is still whole, yet the track as a whole counts as empty: the
    // expected total is the 1024 bytes of track 0.
    data_past.bytes.resize(data_past.bytes.size() - 100);  // track 1's last sector is cut

    D77 count_ffff;
    count_ffff.Track(0, Sectors(2, 512));
    count_ffff.Track(1, Sectors(3, 512), 0xFFFF);  // claims 65535 sectors, has 3

    D77 inside_table;
    for (int t = 0; t < 6; ++t) inside_table.Track(t, Sectors(4, 256));
    // Entry 2 lies at 0x28 and now holds 0x24, which is where the entry of track 1 lies. A table
    // ending there has room for the entry of track 0 alone.
    Put32(inside_table.bytes, 0x20 + 4 * 2, 0x24);  // track 2 points into the table

    D77 empty_track0;
    // A readable track 1 is not enough: without track 0 there is no geometry, and the fields stay
    // zero.
    empty_track0.Track(1, Sectors(2, 512));

    const struct {
        const char* name;
        const D77* image;
        bool has;
        int cylinders, heads;
        uint32_t total;
    } cases[] = {
        {"offset past the end", &offset_past, true, 1, 1, 1024},
        {"data past the end", &data_past, true, 1, 1, 1024},
        {"count FFFFh", &count_ffff, true, 1, 1, 1024},
        // The bad entry ends the table at 24h: only track 0 stays readable.
        {"offset inside the table", &inside_table, true, 1, 1, 4 * 256},
        {"no track 0", &empty_track0, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FloppyDisk disk = c.image->Disk();
        DebugFloppyGeometry g;
        EXPECT_EQ(debug_floppy_geometry(disk, &g), c.has);
        EXPECT_EQ(g.cylinders, c.cylinders);
        EXPECT_EQ(g.heads, c.heads);
        EXPECT_EQ(g.total_bytes, c.total);
        FloppySectorEntry sectors[FLOPPY_MAX_SECTORS];
        // Walks each table entry, the broken ones too. For every sector returned, the 16-byte
        // header and the length shown must end within the image.
        for (int t = 0; t < FLOPPY_TRACKS; ++t) {
            const int n = disk.GetTrackSectors(t, sectors);
            for (int i = 0; i < n; ++i)
                EXPECT_LE(debug_disk_sector_length(disk, sectors[i]) + sectors[i].offset + 16, disk.image.size());
        }
    }
    FloppyDisk none;
    DebugFloppyGeometry g;
    EXPECT_FALSE(debug_floppy_geometry(none, &g));
}

TEST(DebugFloppy, DiskNamesAndNames) {
    D77 d;
    // The literal is split because a hex escape takes in all hex digits after it, so the C of CDEF
    // would join \x7F. Both unprintable bytes come out as question marks.
    std::memcpy(d.bytes.data(),
                "AB\x01\x7F"
                "CDEFGHIJKLMNOPQRSTU",
                23);
    char name[18];
    debug_floppy_disk_name(d.Disk(), name);
    EXPECT_STREQ(name, "AB??CDEFGHIJKLMNO");  // cut at 17
    // The zero byte ends the name, so neither XYZ nor the rest of the earlier name shows.
    std::memcpy(d.bytes.data(), "SHORT\0XYZ", 9);
    debug_floppy_disk_name(d.Disk(), name);
    EXPECT_STREQ(name, "SHORT");
    FloppyDisk none;
    debug_floppy_disk_name(none, name);
    EXPECT_STREQ(name, "");

    EXPECT_STREQ(debug_floppy_drive_type_name(4), "1.44M 3.5");
    EXPECT_STREQ(debug_floppy_drive_type_name(9), "NONE");
    EXPECT_STREQ(debug_floppy_media_name(0x06), "2HD");
    // Either kind of slash separates folders, and the last one of any kind decides.
    EXPECT_STREQ(debug_file_name_of_path("/a/b\\c.d77"), "c.d77");
    EXPECT_STREQ(debug_file_name_of_path("C:\\x\\y/z.img"), "z.img");
    EXPECT_STREQ(debug_file_name_of_path("plain.img"), "plain.img");
}

TEST(DebugFloppy, ControllerLinesNeedTheGate) {
    // Bit 08h of dor gates both lines: with 04h alone, neither a pending interrupt nor a data
    // request gets out. Non-DMA mode holds back the DMA line but leaves the interrupt.
    const struct {
        uint8_t dor, irq, drq, non_dma;
        bool interrupt, dma;
    } cases[] = {
        {0x0C, 1, 1, 0, true, true},   {0x04, 1, 1, 0, false, false}, {0x0C, 1, 1, 1, true, false},
        {0x0C, 0, 0, 0, false, false}, {0x08, 0, 1, 0, false, true},
    };
    for (const auto& c : cases) {
        FloppyControllerCore core;
        core.dor = c.dor;
        core.irq_pending = c.irq;
        core.data_request = c.drq;
        core.non_dma = c.non_dma;
        EXPECT_EQ(debug_fdc_interrupt_line(core), c.interrupt) << int(c.dor);
        EXPECT_EQ(debug_fdc_dma_line(core), c.dma) << int(c.dor);
    }
}

TEST(DebugDiskViewer, RangesTrackStatesAndDataCut) {
    // Drives and heads are held to 0 and 1, cylinders to 0 through 81; each value is clamped on
    // its own.
    const struct {
        int drive, cylinder, head;
        int want_drive, want_cylinder, want_head;
    } clamps[] = {{0, 90, 0, 0, 81, 0}, {1, -3, 1, 1, 0, 1}, {5, 81, 7, 1, 81, 1}, {-2, 40, -1, 0, 40, 0}};
    for (const auto& c : clamps) {
        int drive = c.drive, cylinder = c.cylinder, head = c.head;
        debug_disk_viewer_clamp(&drive, &cylinder, &head);
        EXPECT_EQ(drive, c.want_drive);
        EXPECT_EQ(cylinder, c.want_cylinder);
        EXPECT_EQ(head, c.want_head);
    }

    D77 d;
    // Status 0xB0 makes a track count as faulty, but 0x10 does not: with the deleted mark it gives
    // a deleted track, and without it a normal one.
    d.Track(0, {{1, 512}, {2, 512, 0xB0}, {3, 512}});
    d.Track(1, {{1, 512}, {2, 512, 0x10, true}});
    d.Track(2, {{1, 128, 0x10}});
    const FloppyDisk disk = d.Disk();
    FloppySectorEntry s[FLOPPY_MAX_SECTORS];
    // Both arguments are evaluated before the call, so s is already filled when the state is
    // worked out. Each such call overwrites s, so the checks on its entries must come before the
    // next track is read.
    EXPECT_EQ(debug_disk_track_state(s, disk.GetTrackSectors(0, s)), kDebugTrackErrors);
    EXPECT_EQ(s[1].status, 0xB0);
    EXPECT_EQ(debug_disk_track_state(s, disk.GetTrackSectors(1, s)), kDebugTrackDeleted);
    EXPECT_EQ(debug_disk_track_state(s, disk.GetTrackSectors(2, s)), kDebugTrackNormal);
    EXPECT_EQ(debug_disk_sector_length(disk, s[0]), 128u);
    EXPECT_EQ(debug_disk_track_state(s, disk.GetTrackSectors(3, s)), kDebugTrackUnformatted);
    EXPECT_EQ(debug_disk_track_state(s, FloppyDisk().GetTrackSectors(0, s)), kDebugTrackUnformatted);

    // A sector whose data passes the image's end shows the bytes up to it.
    const uint32_t size = uint32_t(disk.image.size());
    FloppySectorEntry cut{};
    cut.size = 1000;
    const struct {
        // Data starts 16 bytes after the header, so a header at size - 16 - 40 leaves 40 of the
        // 1000 bytes. The last offset plus 16 wraps to 0 in 32 bits and must still give nothing.
        uint32_t header;
        uint32_t want;
    } cuts[] = {{size - 16 - 1000, 1000}, {size - 16 - 40, 40}, {size - 16, 0}, {size, 0}, {0xFFFFFFF0u, 0}};
    for (const auto& c : cuts) {
        cut.offset = c.header;
        EXPECT_EQ(debug_disk_sector_length(disk, cut), c.want) << c.header;
    }
}

}  // namespace
