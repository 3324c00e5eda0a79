// The storage viewers: the CD position, a floppy's geometry from its tracks
// (malformed D77 images included), the disk viewer's ranges and data cut,
// the controller lines and IDE choices as plain functions; then every
// storage window drawn headless with and without its device and with no
// machine, leaving the saved state as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "audio/cd_audio_player.h"
#include "cdrom/cdrom_image.h"
#include "debug/debug_floppy.h"
#include "debug/debug_storage.h"
#include "devices/atapi_cdrom.h"
#include "devices/floppy_controller.h"
#include "devices/ide_controller.h"
#include "drive/floppy_disk.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui_debug.h"
#include "gui/gui_debug_storage.h"
#include "gui_fixture.h"
#include "machine/korvane_core.h"

namespace {

// ---- D77 fixtures ------------------------------------------------------------

struct Sector {
    // Used twice: as the sector number in the header and as the byte that fills the sector's data.
    uint8_t r;
    uint16_t size;
    // The two defaults stand for an ordinary sector, so `{1, 512}` in a test is a sector 1 with no
    // error and no deleted mark.
    uint8_t status = 0;
    bool deleted = false;
};

// Writes the low 16 bits, low byte first, and drops the rest of `v`. It never grows the buffer, so
// `at + 1` must already lie inside it.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Low half first. `v` can go to Put16 unmasked because Put16 ignores everything above bit 15.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// A D77 image: the tracks given by index, each a run of sectors with its
// data filled with the sector number.
class D77 {
public:
    // The header starts as zeros, so a track that is never added keeps a zero table entry and
    // reads as unformatted. The seven letters are copied without a terminator; the zero byte after
    // them ends the name.
    D77() : bytes(FLOPPY_D77_HEADER, 0) { std::memcpy(bytes.data(), "FIXTURE", 7); }
    // Appends one track at the end of the image. A nonzero `count_field` replaces the true sector
    // count in every header of the track, which lets a test make a track lie about its length; 0
    // writes the real count.
    void Track(int index, const std::vector<Sector>& sectors, uint16_t count_field = 0) {
        // Must run before the sectors are appended: the image's present size is the offset at
        // which this track will begin. Index 3, for example, has its table entry at 0x20 + 12 =
        // 0x2C.
        Put32(bytes, 0x20 + 4 * size_t(index), uint32_t(bytes.size()));
        for (const Sector& s : sectors) {
            const size_t at = bytes.size();
            // Grows the image by a 16-byte header plus the data, all filled with the sector
            // number; the next line then clears only the header. A 512-byte sector adds 528 bytes.
            bytes.resize(at + 16 + s.size, s.r);
            std::memset(&bytes[at], 0, 16);
            // Tracks alternate between the heads, so index 3 is cylinder 1, head 1, and an even
            // index is on head 0.
            bytes[at] = uint8_t(index / 2);
            bytes[at + 1] = uint8_t(index % 2);
            bytes[at + 2] = s.r;
            bytes[at + 3] = s.size >= 512 ? 2 : 0;
            Put16(bytes, at + 4, count_field ? count_field : uint16_t(sectors.size()));
            bytes[at + 7] = s.deleted ? 0x10 : 0;
            bytes[at + 8] = s.status;
            Put16(bytes, at + 14, s.size);
        }
        // Keeps the size recorded in the header in step with each added track. A test that later
        // resizes `bytes` itself leaves this field at the old value.
        Put32(bytes, 0x1C, uint32_t(bytes.size()));
    }
    // `image_size` comes from the real length of `bytes`, not from the field at 0x1C, so a
    // shortened image is presented with its shortened size.
    FloppyDisk Disk() const {
        FloppyDisk d;
        d.present = 1;
        d.image = bytes;
        d.image_size = uint32_t(bytes.size());
        return d;
    }
    // Public so that tests can damage a finished image, by overwriting table entries or cutting
    // off its end.
    std::vector<uint8_t> bytes;
};

// Sectors are numbered from 1, so the data of the first one is filled with 1 and not 0.
std::vector<Sector> Sectors(int count, uint16_t size) {
    std::vector<Sector> s;
    for (int i = 1; i <= count; ++i) s.push_back({uint8_t(i), size});
    return s;
}

// 80 cylinders of two heads give the 160 tracks; 160 * 18 * 512 = 1,474,560 bytes.
D77 Standard144() {
    D77 d;
    for (int t = 0; t < 160; ++t) d.Track(t, Sectors(18, 512));
    return d;
}

TEST(DebugFloppyGeometry, LayoutsFromTheTracks) {
    D77 mixed;
    // Only track 0 has 9 sectors. The expected result shows that the sectors per track are taken
    // from track 0, while the total still adds up what each track holds: (9 + 159 * 18) * 512 =
    // 1,469,952.
    mixed.Track(0, Sectors(9, 512));
    for (int t = 1; t < 160; ++t) mixed.Track(t, Sectors(18, 512));
    D77 single;
    // Uses only the even indexes 0 to 158, so head 1 has no track on any cylinder and the geometry
    // must report one head while still counting 80 cylinders.
    for (int t = 0; t < 80; ++t) single.Track(t * 2, Sectors(9, 512));
    D77 sizes;  // a 256-byte sector on track 3 only
    // Four tracks make two cylinders of two heads. Every track has one sector, so the odd size
    // alone must set `mixed`, and the total is 3 * 512 + 256 = 1792.
    for (int t = 0; t < 4; ++t) sizes.Track(t, t == 3 ? std::vector<Sector>{{1, 256}} : Sectors(1, 512));
    const struct {
        const char* name;
        D77 image;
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
        // Fatal on purpose: if no geometry was found, comparing the fields of `g` would say
        // nothing.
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
    // Entry 1 points 4096 bytes beyond the end, so only track 0 counts: 2 * 512 = 1024 bytes on
    // one cylinder and one head.
    Put32(offset_past.bytes, 0x20 + 4 * 1, uint32_t(offset_past.bytes.size()) + 4096);

    D77 data_past;
    data_past.Track(0, Sectors(2, 512));
    data_past.Track(1, Sectors(2, 512));
    // The first sector of track 1 is still complete, yet the expected total of 1024 is track 0
    // alone: one cut sector makes the whole track count as empty.
    data_past.bytes.resize(data_past.bytes.size() - 100);  // track 1's last sector is cut

    D77 count_ffff;
    count_ffff.Track(0, Sectors(2, 512));
    // Following the claimed count would step from header to header past the end of the image, so
    // the three real sectors are not counted either.
    count_ffff.Track(1, Sectors(3, 512), 0xFFFF);  // claims 65535 sectors, has 3

    D77 inside_table;
    for (int t = 0; t < 6; ++t) inside_table.Track(t, Sectors(4, 256));
    // Entry 2 sits at 0x28 and now holds 0x24, which is the position of entry 1. Taken as the
    // start of track data, that leaves room in the table for entry 0 only, and 4 * 256 = 1024
    // bytes remain.
    Put32(inside_table.bytes, 0x20 + 4 * 2, 0x24);  // track 2 points into the table

    D77 empty_track0;
    // Track 1 is well formed, but without a readable track 0 there is no geometry at all.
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
        // The row that expects false also expects zeros below, so a failed call must not leave
        // partial values in `g`.
        EXPECT_EQ(debug_floppy_geometry(disk, &g), c.has);
        EXPECT_EQ(g.cylinders, c.cylinders);
        EXPECT_EQ(g.heads, c.heads);
        EXPECT_EQ(g.total_bytes, c.total);
        FloppySectorEntry sectors[FLOPPY_MAX_SECTORS];
        // Goes through every track, also those the geometry ignores. For each sector listed, the
        // header offset, its 16 bytes and the readable data length together must stay within the
        // image.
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
    // The literal is split because a hex escape takes every hex digit that follows, and the C
    // after 7F would be read as part of it. The 23 bytes end before the size field at 0x1C, so
    // only the name area and the bytes after it change.
    std::memcpy(d.bytes.data(),
                "AB\x01\x7F"
                "CDEFGHIJKLMNOPQRSTU",
                23);
    // Room for the 17 characters a name may have and its terminator.
    char name[18];
    debug_floppy_disk_name(d.Disk(), name);
    EXPECT_STREQ(name, "AB??CDEFGHIJKLMNO");  // cut at 17
    // Copies nine bytes, the embedded zero included. Text still follows that zero, so the result
    // shows that the name ends there. The next call, without a disk, must also clear the "SHORT"
    // left in the buffer.
    std::memcpy(d.bytes.data(), "SHORT\0XYZ", 9);
    debug_floppy_disk_name(d.Disk(), name);
    EXPECT_STREQ(name, "SHORT");
    FloppyDisk none;
    debug_floppy_disk_name(none, name);
    EXPECT_STREQ(name, "");

    EXPECT_STREQ(debug_floppy_drive_type_name(4), "1.44M 3.5");
    EXPECT_STREQ(debug_floppy_drive_type_name(9), "NONE");
    EXPECT_STREQ(debug_floppy_media_name(0x06), "2HD");
    // Either kind of slash separates folders, and the last one of either kind decides, even when a
    // path mixes them.
    EXPECT_STREQ(debug_file_name_of_path("/a/b\\c.d77"), "c.d77");
    EXPECT_STREQ(debug_file_name_of_path("C:\\x\\y/z.img"), "z.img");
    EXPECT_STREQ(debug_file_name_of_path("plain.img"), "plain.img");
}

TEST(DebugFloppy, ControllerLinesNeedTheGate) {
    // Bit 3 of `dor` (0x08) is the gate: with 0x04 both lines stay low although both requests are
    // pending. With the gate open the interrupt follows `irq`, and the DMA line follows `drq`
    // unless `non_dma` is set.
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
        // The cast makes a failure print the register as a number; a uint8_t would be streamed as
        // a character.
        EXPECT_EQ(debug_fdc_interrupt_line(core), c.interrupt) << int(c.dor);
        EXPECT_EQ(debug_fdc_dma_line(core), c.dma) << int(c.dor);
    }
}

TEST(DebugDiskViewer, RangesTrackStatesAndDataCut) {
    // Drives and heads are held to 0 and 1, cylinders to 0 to 81. Each value is limited on its
    // own: {5, 81, 7} becomes {1, 81, 1}.
    const struct {
        int drive, cylinder, head;
        int want_drive, want_cylinder, want_head;
    } clamps[] = {{0, 90, 0, 0, 81, 0}, {1, -3, 1, 1, 0, 1}, {5, 81, 7, 1, 81, 1}, {-2, 40, -1, 0, 40, 0}};
    for (const auto& c : clamps) {
        // The clamp works in place through pointers, so it gets copies and the table row stays as
        // it was.
        int drive = c.drive, cylinder = c.cylinder, head = c.head;
        debug_disk_viewer_clamp(&drive, &cylinder, &head);
        EXPECT_EQ(drive, c.want_drive);
        EXPECT_EQ(cylinder, c.want_cylinder);
        EXPECT_EQ(head, c.want_head);
    }

    // Track 0 has one sector with error status 0xB0 among good ones. Track 1 has a sector with
    // status 0x10 and the deleted mark, and track 2 has the same status without the mark, which
    // must still count as normal.
    D77 d;
    d.Track(0, {{1, 512}, {2, 512, 0xB0}, {3, 512}});
    d.Track(1, {{1, 512}, {2, 512, 0x10, true}});
    d.Track(2, {{1, 128, 0x10}});
    const FloppyDisk disk = d.Disk();
    FloppySectorEntry s[FLOPPY_MAX_SECTORS];
    // Each GetTrackSectors call refills `s`, so a check on a single entry has to follow the call
    // for its own track, before the next one.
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
    // `offset` is where the sector's header starts; its data begins 16 bytes later. A header at
    // `size - 16 - 40` thus leaves 40 of the 1000 bytes. For 0xFFFFFFF0, adding 16 wraps to 0 in
    // 32 bits, and the answer must still be 0.
    cut.size = 1000;
    const struct {
        uint32_t header;
        uint32_t want;
    } cuts[] = {{size - 16 - 1000, 1000}, {size - 16 - 40, 40}, {size - 16, 0}, {size, 0}, {0xFFFFFFF0u, 0}};
    for (const auto& c : cuts) {
        cut.offset = c.header;
        EXPECT_EQ(debug_disk_sector_length(disk, cut), c.want) << c.header;
    }
}

// ---- CD position -----------------------------------------------------------

class TableImage : public CdRomImage {
public:
    // Every read reports failure, so the tests with this image depend only on the fields they set
    // themselves.
    bool Load(const char*, bool) override { return true; }
    bool ReadSector(uint32_t, uint8_t*) override { return false; }
    bool ReadSamples(uint32_t, uint32_t, int16_t*, uint32_t) override { return false; }
    bool PreloadDisc() override { return false; }
    bool PreloadTrack(int, uint32_t) override { return false; }
};

TEST(DebugCdrom, PositionRulesAndMsfText) {
    TableImage image;
    // Each source gets its own position, so the number returned tells which one was used. The
    // absent drive's 77 and the idle player's 999 must never appear.
    image.current_lba = 300;
    AtapiCdRom drive;
    drive.present = 1;
    drive.head_lba = 200;
    AtapiCdRom absent;
    absent.head_lba = 77;
    CdAudioPlayer paused, playing, idle;
    paused.state = 2;
    paused.current_lba = 100;
    playing.state = 1;
    playing.current_lba = 110;
    idle.current_lba = 999;
    const struct {
        const char* name;
        const CdAudioPlayer* player;
        const AtapiCdRom* drive;
        // While an image is loading, its position must not be used: without a present drive the
        // answer is 0 instead of 300. A present drive still gives its head position, 200.
        bool loading;
        uint32_t want;
    } cases[] = {
        {"paused player wins over the head", &paused, &drive, false, 100},
        {"playing player", &playing, &drive, false, 110},
        {"idle player: the head", &idle, &drive, false, 200},
        {"absent drive: the image", &idle, &absent, false, 300},
        {"no drive: the image", nullptr, nullptr, false, 300},
        {"loading: the image is not read", nullptr, &absent, true, 0},
        {"loading with a drive", nullptr, &drive, true, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(debug_cdrom_position_of(c.player, c.drive, &image, c.loading), c.want) << c.name;
    EXPECT_EQ(debug_cdrom_position_of(nullptr, nullptr, nullptr, false), 0u);

    // A one-track data disc of 1000 sectors from LBA 0.
    const struct {
        // A second is 75 frames and the function adds no lead-in itself, so callers add the 150.
        // 999 + 150 = 1149 = 15 * 75 + 24 gives 00:15:24. The last row is 256 minutes and one
        // second; the minute wraps to 00.
        uint32_t x;
        const char* text;
    } msf[] = {{0 + 150, "00:02:00"},
               {999 + 150, "00:15:24"},
               {1000, "00:13:25"},
               {999 + 151, "00:15:25"},
               {4500u * 256 + 75, "00:01:00"}};
    for (const auto& m : msf) {
        char text[16];
        debug_cdrom_msf_text(m.x, text);
        EXPECT_STREQ(text, m.text) << m.x;
    }

    // The current track: a position in a pregap belongs to the track after it.
    image.tracks.resize(2);
    image.tracks[0].start_lba = 0;
    image.tracks[0].end_lba = 999;
    image.tracks[1].start_lba = 1150;
    image.tracks[1].end_lba = 1999;
    image.tracks[1].has_pregap = true;
    image.tracks[1].pregap_start_lba = 1000;
    // Track 1 starts at 1150 with a pregap from 1000, so 1000 to 1149 already belong to it. Both
    // ends of a track are inclusive, and 2000, past the last track, gives -1.
    const struct {
        uint32_t lba;
        int track;
    } tracks[] = {{0, 0}, {999, 0}, {1000, 1}, {1149, 1}, {1150, 1}, {1999, 1}, {2000, -1}};
    for (const auto& t : tracks) EXPECT_EQ(image.FindTrackIndex(t.lba, true), t.track) << t.lba;
}

TEST(DebugCdrom, DriveNames) {
    // -1 means no drive; a position above 3 falls to the last name.
    const struct {
        int position;
        const char* name;
    } positions[] = {{-1, "None"},           {0, "Primary Master"}, {1, "Primary Slave"}, {2, "Secondary Master"},
                     {3, "Secondary Slave"}, {7, "Secondary Slave"}};
    for (const auto& p : positions) EXPECT_STREQ(debug_cdrom_position_name(p.position), p.name);
    // A code outside the listed ones, such as 0x00, reads as INVALID, which is distinct from the
    // NONE of 0x15.
    const struct {
        uint8_t status;
        const char* name;
    } statuses[] = {{0x11, "PLAYING"}, {0x12, "PAUSED"}, {0x13, "COMPLETED"},
                    {0x14, "ERROR"},   {0x15, "NONE"},   {0x00, "INVALID"}};
    for (const auto& s : statuses) EXPECT_STREQ(debug_cdrom_audio_status_name(s.status), s.name);
    EXPECT_STREQ(debug_cdrom_player_state_name(0), "IDLE");
    EXPECT_STREQ(debug_cdrom_player_state_name(2), "PAUSED");
}

TEST(DebugIde, SelectionChannelsAndTranslation) {
    IdeController ide;
    // Positions count two per channel: channel * 2 + selected unit. Channel 1 with unit 1 selected
    // is position 3, while channel 0 still has unit 0.
    ide.selected[1] = 1;
    EXPECT_EQ(debug_ide_selected_position(ide, 0), 0);
    EXPECT_EQ(debug_ide_selected_position(ide, 1), 3);
    ide.cdrom_position = 3;
    ide.cdrom.present = 1;
    EXPECT_FALSE(debug_ide_channel_has_device(ide, 0));
    EXPECT_TRUE(debug_ide_channel_has_device(ide, 1));
    // Leaves only bit 0, the primary channel. The drive at position 3 is still present, but a
    // disabled channel must report no device.
    ide.channel_enable = 1;  // the secondary channel is off
    EXPECT_FALSE(debug_ide_channel_has_device(ide, 1));
    // 1024 cylinders is the last count that works without translation, so the check is made on
    // both sides of the limit.
    EXPECT_FALSE(debug_ide_needs_lba(1024));
    EXPECT_TRUE(debug_ide_needs_lba(1025));
}

// ---- The windows, headless ---------------------------------------------------

class GuiDebugStorage : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Saved after the base SetUp, so TearDown restores the settings as the fixture left them.
        saved_machine_ = config_machine;
        saved_theme_ = config_emulator.Theme;
        // Lets ImGui record a usage error instead of asserting, so that a test can run to its end
        // and check `ErrorFirst` there.
        ImGui::GetIO().ConfigErrorRecoveryEnableAssert = false;
    }
    void TearDown() override {
        // The settings are globals shared by all tests; a flag left on would carry over into the
        // next one.
        config_debug.Debug = config_debug.CDROMTOC = config_debug.CDROMDrive = config_debug.FloppyDrives = false;
        config_debug.DiskViewer = config_debug.IDE = config_debug.IDEDisks = false;
        config_machine = saved_machine_;
        config_emulator.Theme = saved_theme_;
        // The call yields a reference to the viewer's own selection, so assigning to it clears a
        // selection that would otherwise outlive the test.
        gui_debug_disk_viewer_selected() = -1;
        GuiTest::TearDown();
    }
    // `cdrom_drive` is 0 for none, otherwise the drive position plus one: 3 is position 2, the
    // secondary master. A failed ASSERT here leaves only this helper; the calling test goes on.
    void PowerOn(int cdrom_drive) {
        config_machine.Model = 2;
        config_machine.RAM = 4;
        config_machine.CDROMDrive = cdrom_drive;
        emu_apply_machine_config();
        ASSERT_TRUE(emu_power_on());
    }
    // One frame with every storage window, each in its own window as the
    // host begins it; the text drawn is kept.
    std::string Draw() {
        // Paired by index with the titles below; the two lists and the loop's 6 must change
        // together. The functions are called directly, so the flags in `config_debug` play no
        // part.
        static void (*const kWindows[])() = {gui_debug_window_cdrom_toc,     gui_debug_window_cdrom_drive,
                                             gui_debug_window_floppy_drives, gui_debug_window_disk_viewer,
                                             gui_debug_window_ide,           gui_debug_window_ide_disks};
        static const char* const kTitles[] = {"CD-ROM TOC",  "CD-ROM Drive", "Floppy Drives",
                                              "Disk Viewer", "IDE",          "IDE Disks"};
        // Set by hand because no platform backend measures time here, and ImGui needs a positive
        // time step.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        std::string text;
        for (int i = 0; i < 6; ++i) {
            ImGui::SetNextWindowSize(ImVec2(900, 700));
            if (ImGui::Begin(kTitles[i])) {
                ImGui::LogToBuffer();
                kWindows[i]();
                // Must come before LogFinish, which empties the buffer.
                text += ImGui::GetCurrentContext()->LogBuffer.c_str();
                ImGui::LogFinish();
            }
            // Called even when Begin returned false, as ImGui requires for every Begin.
            ImGui::End();
        }
        ImGui::Render();
        return text;
    }
    std::string State() {
        std::ostringstream out;
        uint64_t size = 0;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(emu_core->SaveState(out, &size, false, true));
        return out.str();
    }
    ConfigMachine saved_machine_;
    int saved_theme_ = 1;
};

// Draw joins the text of all six windows, so a match shows that the text was drawn but not in
// which window.
bool Has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

TEST_F(GuiDebugStorage, EveryWindowDrawsWithAndWithoutItsDevices) {
    for (int theme : {0, 1}) {
        config_emulator.Theme = theme;
        SCOPED_TRACE(theme);
        KorvaneCore* core = emu_core;
        // Stands for having no machine. The pointer is put back before anything is checked, so a
        // failing check cannot leave it null.
        emu_core = nullptr;
        std::string none = Draw();
        emu_core = core;
        EXPECT_TRUE(Has(none, "NO DISC"));
        EXPECT_TRUE(Has(none, "NOT PRESENT"));

        PowerOn(0);  // no CD-ROM drive
        emu_power_off();
        // The text is not examined; this only has to get through drawing a machine that is
        // switched off.
        Draw();  // off
        ASSERT_TRUE(emu_power_on());
        for (int i = 0; i < 3; ++i) emu_update();
        std::string text = Draw();
        EXPECT_TRUE(Has(text, "NO CD-ROM DRIVE"));
        EXPECT_TRUE(Has(text, "None"));
        EXPECT_TRUE(Has(text, "82077 (03F0-03F7)"));
        EXPECT_TRUE(Has(text, "PRIMARY 1F0"));

        PowerOn(3);  // secondary master
        for (int i = 0; i < 3; ++i) emu_update();
        text = Draw();
        EXPECT_FALSE(Has(text, "NO CD-ROM DRIVE"));
        EXPECT_TRUE(Has(text, "Secondary Master"));
        EXPECT_TRUE(Has(text, "ID 2 MASTER"));
        EXPECT_TRUE(Has(text, "CD-ROM"));

        // A machine with one floppy drive.
        const uint32_t drives = emu_core->running_config.floppy_drives;
        // Changes the running machine's configuration for one draw and restores it before the
        // check, so the saved states compared below are taken with the real drive count.
        emu_core->running_config.floppy_drives = 1;
        text = Draw();
        emu_core->running_config.floppy_drives = drives;
        EXPECT_TRUE(Has(text, "NOT PRESENT"));

        // The machine is halted and Draw never runs it, so any difference between the two saved
        // states comes from the drawing itself.
        emu_debug_break();
        const std::string before = State();
        Draw();
        Draw();
        EXPECT_EQ(State(), before) << "drawing the storage windows changed the machine";
        emu_debug_continue();
    }
    // `ErrorFirst` stays true until ImGui reports its first usage error, so one check after the
    // loop covers the draws of both themes.
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

TEST_F(GuiDebugStorage, HostRowsAreBuilt) {
    for (bool ConfigDebug::*flag : {&ConfigDebug::CDROMTOC, &ConfigDebug::CDROMDrive, &ConfigDebug::FloppyDrives,
                                    &ConfigDebug::DiskViewer, &ConfigDebug::IDE, &ConfigDebug::IDEDisks})
        EXPECT_TRUE(gui_debug_window_built(flag));
    PowerOn(3);
    // Here the windows are opened by their flags and drawn through Frame(), unlike in Draw(),
    // which calls the window functions itself.
    config_debug.Debug = config_debug.CDROMTOC = config_debug.CDROMDrive = config_debug.FloppyDrives = true;
    config_debug.DiskViewer = config_debug.IDE = config_debug.IDEDisks = true;
    // The highest cylinder the viewer accepts, so the window is drawn at the edge of its range.
    config_debug.DiskViewerCylinder = 81;
    Frame();
    Frame();
    for (const char* title : {"CD-ROM TOC", "CD-ROM Drive", "Floppy Drives", "Disk Viewer", "IDE", "IDE Disks"})
        EXPECT_NE(Window(title), nullptr) << title;
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

}  // namespace
