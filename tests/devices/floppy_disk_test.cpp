/*
 * These tests build floppy images in memory and check how FloppyDisk and the free conversion
 * functions read, normalise, change, save and refuse them. Helpers in the anonymous namespace
 * assemble raw sector dumps, D77 containers and HxC MFM files whose cells come from small MFM and
 * FM encoders. Most tests then pass the bytes through Insert and inspect d.image, a D77 laid out
 * with its first track at 0x2B0, using the offsets that GetTrackSectors returns. Sector payloads
 * follow simple formulas, so an expected byte can be recomputed instead of stored. Track indexes
 * count cylinder times two plus side, also for one-sided disks.
 */
#include "drive/floppy_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "base/state_stream.h"
#include "storage_test_util.h"

using storage_test::PatternDisk;

namespace {

// Writes the low 16 bits little-endian whatever the host byte order, so 300 (0x012C) is stored as
// 2C 01. Higher bits of v are dropped.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Uses EXPECT rather than ASSERT because a fatal gtest assertion can only be used in a function
// returning void. After a failed insert the caller therefore still gets a disk and its later
// checks run.
FloppyDisk InsertBytes(const std::vector<uint8_t>& b) {
    FloppyDisk d;
    EXPECT_TRUE(d.Insert(b.data(), b.size(), false, 0, 0, nullptr, 0));
    return d;
}

// Bit-cell writer for building HxC MFM tracks in tests.
struct MfmWriter {
    // One element per cell, holding 0 or 1; nothing is packed into bytes until Pack runs.
    std::vector<uint8_t> cells;
    // The previous data bit, carried across calls because the clock of a byte's first bit depends
    // on the last bit of the byte before it.
    int last = 0;
    void Bit(int d) {
        // MFM puts a clock pulse only between two zero data bits, so two pulses are never
        // adjacent. The clock cell comes before its data cell.
        int clock = (!last && !d) ? 1 : 0;
        cells.push_back(uint8_t(clock));
        cells.push_back(uint8_t(d));
        last = d;
    }
    void Byte(uint8_t v) {
        for (int i = 7; i >= 0; --i) Bit((v >> i) & 1);
    }
    void Sync() {  // A1 with the missing clock
        // Normal encoding of A1 after a zero bit gives the cells 0x44A9. Leaving out one clock
        // pulse gives 0x4489, a pattern that ordinary data cannot produce at that alignment, which
        // is why Byte(0xA1) could not stand in for it.
        const uint16_t pattern = 0x4489;
        for (int i = 15; i >= 0; --i) cells.push_back(uint8_t((pattern >> i) & 1));
        // A1 ends in a one bit, so the byte that follows must be clocked as if a one had just been
        // written.
        last = 1;
    }
    void Fill(uint8_t v, int n) {
        for (int i = 0; i < n; ++i) Byte(v);
    }
    std::vector<uint8_t> Pack(size_t bytes) const {
        std::vector<uint8_t> out(bytes, 0);
        // Cells are packed most significant bit first: cell 9 becomes bit 0x40 of byte 1. Cells
        // beyond the requested size are cut off, and a short list leaves zero cells at the end.
        for (size_t i = 0; i < cells.size() && i / 8 < bytes; ++i)
            if (cells[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
        return out;
    }
};

// Joins the literal head bytes and the optional payload into one buffer, so that one CRC runs over
// both. With a null data pointer n is ignored.
uint16_t Crc(std::initializer_list<uint8_t> head, const uint8_t* data = nullptr, size_t n = 0) {
    std::vector<uint8_t> v(head);
    if (data) v.insert(v.end(), data, data + n);
    return Crc16Ccitt(v.data(), v.size());
}

// One MFM track of `count` 512-byte sectors; sector `bad_crc` (R) gets a wrong data CRC.
std::vector<uint8_t> MfmTrack(uint8_t c, uint8_t h, int count, int bad_crc, size_t track_bytes) {
    MfmWriter w;
    w.Fill(0x4E, 80);
    for (int r = 1; r <= count; ++r) {
        w.Fill(0x00, 12);
        w.Sync();
        w.Sync();
        w.Sync();
        // The fourth id byte is the size code: 128 << 2 gives 512 bytes.
        uint8_t id[4] = {c, h, uint8_t(r), 2};
        w.Byte(0xFE);
        for (uint8_t b : id) w.Byte(b);
        // In MFM the CRC starts at the three A1 sync bytes, not at the mark, so they are included
        // here although Sync wrote them as raw cells. It is stored high byte first.
        uint16_t crc = Crc({0xA1, 0xA1, 0xA1, 0xFE, c, h, uint8_t(r), 2});
        w.Byte(uint8_t(crc >> 8));
        w.Byte(uint8_t(crc));
        w.Fill(0x4E, 22);
        w.Fill(0x00, 12);
        w.Sync();
        w.Sync();
        w.Sync();
        w.Byte(0xFB);
        uint8_t data[512];
        // Mixing cylinder, side and sector number into the bytes lets the decoding test detect a
        // sector that was returned from the wrong place.
        for (int i = 0; i < 512; ++i) data[i] = uint8_t(c * 31 + h * 17 + r * 5 + i);
        for (uint8_t b : data) w.Byte(b);
        uint16_t dcrc = Crc({0xA1, 0xA1, 0xA1, 0xFB}, data, 512);
        // Only the stored checksum is changed; the payload stays intact. Sector numbers start at
        // 1, so passing 0 for bad_crc spoils none.
        if (r == bad_crc) dcrc ^= 1;
        w.Byte(uint8_t(dcrc >> 8));
        w.Byte(uint8_t(dcrc));
        w.Fill(0x4E, 40);
    }
    while (w.cells.size() < track_bytes * 8) w.Byte(0x4E);
    // 12500 bytes hold 100000 cells, which is 6250 encoded bytes. Nine sectors of 614 bytes after
    // the 80-byte gap take 5606, so they fit; eleven would be cut off by the packing.
    return w.Pack(track_bytes);
}

// Lays out a 19-byte header, then one 11-byte list entry per track side, then the cell data in the
// same order. With 2 tracks and 2 sides the list ends at 19 + 44 = 63, where the first cells
// start. The bad_crc sector is spoiled on each track.
std::vector<uint8_t> HxcImage(int tracks, int sides, int count, int bad_crc) {
    const size_t track_bytes = 12500;
    size_t list = 19;
    size_t data = list + size_t(tracks) * sides * 11;
    std::vector<uint8_t> f(data, 0);
    // Seven bytes are copied, so the terminating zero of the string is part of the signature.
    std::memcpy(f.data(), "HXCMFM", 7);
    Put16(&f[7], uint32_t(tracks));
    f[9] = uint8_t(sides);
    Put16(&f[10], 300);
    Put16(&f[12], 250);
    Put32(&f[15], uint32_t(list));
    for (int t = 0; t < tracks; ++t)
        for (int s = 0; s < sides; ++s) {
            uint8_t* e = &f[list + size_t(t * sides + s) * 11];
            Put16(e, uint32_t(t));
            e[2] = uint8_t(s);
            Put32(e + 3, uint32_t(track_bytes));
            Put32(e + 7, uint32_t(f.size() + 0));  // patched below
            auto trk = MfmTrack(uint8_t(t), uint8_t(s), count, bad_crc, track_bytes);
            Put32(&f[list + size_t(t * sides + s) * 11 + 7], uint32_t(f.size()));
            // Growing f may move its buffer and leave e dangling, so the entry has to be complete
            // before this insert. The size of f before it is the offset at which these cells
            // begin.
            f.insert(f.end(), trk.begin(), trk.end());
        }
    return f;
}

// An HxC MFM file whose track list is exactly `tracks`, in that order.
struct HxcEntry {
    uint16_t track;
    uint8_t side;
    std::vector<uint8_t> cells;
};
std::vector<uint8_t> HxcImageOf(const std::vector<HxcEntry>& tracks) {
    const size_t list = 19;
    std::vector<uint8_t> f(list + tracks.size() * 11, 0);
    std::memcpy(f.data(), "HXCMFM", 7);
    // The count is the number of list entries, not of distinct tracks, so a caller can repeat a
    // track number. One side is declared here.
    Put16(&f[7], uint32_t(tracks.size()));
    f[9] = 1;
    Put16(&f[12], 250);
    Put32(&f[15], uint32_t(list));
    for (size_t i = 0; i < tracks.size(); ++i) {
        uint8_t* e = &f[list + i * 11];
        Put16(e, tracks[i].track);
        e[2] = tracks[i].side;
        Put32(e + 3, uint32_t(tracks[i].cells.size()));
        // Taken before the cells are appended, this is their start offset. The entry pointer is
        // computed afresh in each pass because the insert below can reallocate f.
        Put32(e + 7, uint32_t(f.size()));
        f.insert(f.end(), tracks[i].cells.begin(), tracks[i].cells.end());
    }
    return f;
}

// FM track: each FM cell becomes two stream cells (1 as "10", 0 as "00").
struct FmWriter {
    std::vector<uint8_t> cells;
    void Cell(int v) {
        cells.push_back(uint8_t(v));
        cells.push_back(0);
    }
    // Each data bit is preceded by its clock bit, so one byte takes 16 FM cells and 32 stream
    // cells. The clock is all ones for ordinary bytes; address marks pass 0xC7, whose three
    // missing clocks set them apart from data.
    void Byte(uint8_t data, uint8_t clock = 0xFF) {
        for (int i = 7; i >= 0; --i) {
            Cell((clock >> i) & 1);
            Cell((data >> i) & 1);
        }
    }
};

// Sectors of 128 bytes (N = 0); sector `bad_id` gets a wrong id CRC.
std::vector<uint8_t> FmTrack(int count, int bad_id, size_t track_bytes) {
    FmWriter w;
    for (int i = 0; i < 20; ++i) w.Byte(0xFF);
    for (int r = 1; r <= count; ++r) {
        for (int i = 0; i < 6; ++i) w.Byte(0x00);
        w.Byte(0xFE, 0xC7);
        uint8_t id[4] = {0, 0, uint8_t(r), 0};
        for (uint8_t b : id) w.Byte(b);
        // Unlike MFM there are no sync bytes to include: the FM checksum starts at the mark
        // itself.
        uint8_t crc_in[5] = {0xFE, 0, 0, uint8_t(r), 0};
        uint16_t crc = Crc16Ccitt(crc_in, 5);
        if (r == bad_id) crc ^= 0x100;
        w.Byte(uint8_t(crc >> 8));
        w.Byte(uint8_t(crc));
        for (int i = 0; i < 11; ++i) w.Byte(0xFF);
        for (int i = 0; i < 6; ++i) w.Byte(0x00);
        w.Byte(0xFB, 0xC7);
        std::vector<uint8_t> data(128);
        for (int i = 0; i < 128; ++i) data[i] = uint8_t(r * 3 + i);
        for (uint8_t b : data) w.Byte(b);
        std::vector<uint8_t> d = {0xFB};
        d.insert(d.end(), data.begin(), data.end());
        uint16_t dcrc = Crc16Ccitt(d.data(), d.size());
        w.Byte(uint8_t(dcrc >> 8));
        w.Byte(uint8_t(dcrc));
        for (int i = 0; i < 27; ++i) w.Byte(0xFF);
    }
    while (w.cells.size() < track_bytes * 8) w.Byte(0xFF);
    std::vector<uint8_t> out(track_bytes, 0);
    for (size_t i = 0; i < w.cells.size() && i / 8 < track_bytes; ++i)
        if (w.cells[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

}  // namespace

TEST(FloppyDisk, HxcFmSectorsNeedAGoodIdCrc) {
    const size_t track_bytes = 6250;
    std::vector<uint8_t> f(19 + 11, 0);
    std::memcpy(f.data(), "HXCMFM", 7);
    Put16(&f[7], 1);
    f[9] = 1;
    Put16(&f[12], 250);
    Put32(&f[15], 19);
    Put16(&f[19], 0);
    Put32(&f[19 + 3], uint32_t(track_bytes));
    Put32(&f[19 + 7], uint32_t(f.size()));
    auto trk = FmTrack(5, 3, track_bytes);
    f.insert(f.end(), trk.begin(), trk.end());
    FloppyDisk d;
    ASSERT_TRUE(d.Insert(f.data(), f.size(), false, 0, 0, nullptr, 0));
    FloppySectorEntry e[FLOPPY_MAX_SECTORS];
    // Sector 3 has a wrong id checksum and is left out altogether, since its id cannot be relied
    // on. The four others keep their order, so index 2 holds sector 4.
    ASSERT_EQ(d.GetTrackSectors(0, e), 4);
    const int expected_r[] = {1, 2, 4, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].r, expected_r[i]);
        EXPECT_EQ(e[i].fm, 1);
        EXPECT_EQ(e[i].size, 128);
        EXPECT_EQ(e[i].status, 0x00);
        // An entry's offset points at the 16-byte D77 sector header, so the payload starts 16
        // bytes later. Byte 10 of sector 5 must be 5 * 3 + 10 = 25.
        EXPECT_EQ(d.image[e[i].offset + 16 + 10], uint8_t(expected_r[i] * 3 + 10));
    }
}

TEST(FloppyDisk, RawGeometriesDensityAndRotation) {
    struct Case {
        uint32_t size;
        int cylinders, heads, sectors;
        uint8_t media;
        uint8_t density;
        uint16_t rpm;
    };
    // Each size is cylinders * heads * sectors * 512, for example 80 * 2 * 15 * 512 = 1228800, the
    // one entry expected to turn at 360 rpm. Media type 0x20 covers both density 2 and density 3,
    // so the two values are checked separately.
    const Case cases[] = {
        {163840, 40, 1, 8, 0x00, 0, 300},   {184320, 40, 1, 9, 0x00, 0, 300},   {327680, 40, 2, 8, 0x00, 0, 300},
        {368640, 40, 2, 9, 0x00, 0, 300},   {737280, 80, 2, 9, 0x10, 1, 300},   {1228800, 80, 2, 15, 0x20, 2, 360},
        {1474560, 80, 2, 18, 0x20, 2, 300}, {1720320, 80, 2, 21, 0x20, 2, 300}, {2949120, 80, 2, 36, 0x20, 3, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto raw = PatternDisk(c.size / 512);
        RawFloppyGeometryInfo g{};
        ASSERT_TRUE(RawFloppyGeometry(raw.data(), raw.size(), &g));
        EXPECT_EQ(int(g.cylinders), c.cylinders);
        EXPECT_EQ(int(g.heads), c.heads);
        EXPECT_EQ(int(g.sectors), c.sectors);
        EXPECT_EQ(g.media_type, c.media);
        FloppyDisk d = InsertBytes(raw);
        EXPECT_TRUE(IsNormalizedD77(d.image.data(), d.image.size()));
        EXPECT_EQ(d.density, c.density);
        EXPECT_EQ(d.rpm, c.rpm);
        // A uniform disk goes back to the raw file byte for byte.
        std::vector<uint8_t> back;
        ASSERT_TRUE(D77ToRawImage(d.image.data(), d.image.size(), &back, c.size));
        EXPECT_EQ(back, raw);
        // One-sided disks use only even track indexes.
        FloppySectorEntry e[FLOPPY_MAX_SECTORS];
        EXPECT_EQ(d.GetTrackSectors(1, e), c.heads == 2 ? c.sectors : 0);
    }
}

TEST(FloppyDisk, PaddingAndBootSectorRecognition) {
    auto raw = PatternDisk(2880);
    // One extra sector filled with a single value counts as padding: the file is 1475072 bytes
    // long but is still taken as 1474560. Changing just its last byte below makes the size
    // unacceptable.
    raw.insert(raw.end(), 512, 0xE5);
    RawFloppyGeometryInfo g{};
    ASSERT_TRUE(RawFloppyGeometry(raw.data(), raw.size(), &g));
    EXPECT_EQ(g.size, 1474560u);
    raw.back() = 0x00;
    EXPECT_FALSE(RawFloppyGeometry(raw.data(), raw.size(), &g));

    // An odd size is read through its boot sector.
    std::vector<uint8_t> odd(80 * 2 * 10 * 512, 0);
    // These are the FAT boot sector fields: bytes per sector at 11, total sectors at 19, media
    // descriptor at 21, sectors per track at 24 and heads at 26. The cylinder count is derived as
    // 1600 / (10 * 2) = 80.
    Put16(&odd[11], 512);
    odd[21] = 0xF0;
    Put16(&odd[24], 10);
    Put16(&odd[26], 2);
    Put16(&odd[19], 1600);
    ASSERT_TRUE(RawFloppyGeometry(odd.data(), odd.size(), &g));
    EXPECT_EQ(g.cylinders, 80u);
    EXPECT_EQ(g.sectors, 10u);
    EXPECT_EQ(g.media_type, 0x10);

    // An XDF-sized image (80 x 2 x 23) is taken through its boot sector and
    // goes back to the same bytes.
    auto xdf = PatternDisk(3680);
    Put16(&xdf[11], 512);
    xdf[21] = 0xF0;
    Put16(&xdf[24], 23);
    Put16(&xdf[26], 2);
    Put16(&xdf[19], 3680);
    FloppyDisk d = InsertBytes(xdf);
    // Byte 0x1B of the D77 header is the media type. With 23 sectors per track the disk is classed
    // as 0x20, while 10 sectors gave 0x10 above.
    EXPECT_EQ(d.image[0x1B], 0x20);
    std::vector<uint8_t> back;
    ASSERT_TRUE(D77ToRawImage(d.image.data(), d.image.size(), &back, uint32_t(xdf.size())));
    EXPECT_EQ(back, xdf);
}

TEST(FloppyDisk, D77WrittenBackByteIdenticalAndChains) {
    auto raw = PatternDisk(1440);
    std::vector<uint8_t> d77 = RawToD77(raw.data(), raw.size());
    ASSERT_FALSE(d77.empty());
    std::memcpy(d77.data(), "GAME DISK", 9);
    d77[0x1A] = 0x10;  // write protected
    ASSERT_TRUE(IsNormalizedD77(d77.data(), d77.size()));
    FloppyDisk d = InsertBytes(d77);
    EXPECT_EQ(d.image, d77);
    EXPECT_TRUE(d.write_protected);

    auto chain = d77;
    chain.insert(chain.end(), d77.begin(), d77.end());
    // Two complete D77 images placed end to end count as two disks. Disk indexes start at zero, so
    // 1 finds the second one and 2 is refused.
    EXPECT_EQ(FloppyImageCount(chain.data(), chain.size()), 2);
    size_t off = 0, size = 0;
    ASSERT_TRUE(FloppyImageLocate(chain.data(), chain.size(), 1, &off, &size));
    EXPECT_EQ(off, d77.size());
    EXPECT_EQ(size, d77.size());
    EXPECT_FALSE(FloppyImageLocate(chain.data(), chain.size(), 2, &off, &size));

    // A D77 whose first track starts 16 bytes early is taken with a shorter table.
    std::vector<uint8_t> early(0x2A0, 0);
    early[0x1B] = 0x10;
    early.insert(early.end(), d77.begin() + 0x2B0, d77.begin() + 0x2B0 + (16 + 512) * 9);
    // The header's disk size must be set after the track is appended: 672 + 9 * 528 = 5424 bytes.
    Put32(&early[0x1C], uint32_t(early.size()));
    Put32(&early[0x20], 0x2A0);
    ASSERT_TRUE(IsD77Image(early.data(), early.size()));
    FloppyDisk e = InsertBytes(early);
    EXPECT_TRUE(IsNormalizedD77(e.image.data(), e.image.size()));
    FloppySectorEntry s[FLOPPY_MAX_SECTORS];
    ASSERT_EQ(e.GetTrackSectors(0, s), 9);
    // Normalising moves the track from 0x2A0 to 0x2B0, so the offset stored in the source file no
    // longer applies.
    EXPECT_EQ(s[0].offset, 0x2B0u);
}

TEST(FloppyDisk, BlankDisksOfEachSize) {
    const uint32_t sizes[] = {368640, 737280, 1228800, 1474560, 2949120};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        auto img = FloppyDisk::MakeBlank(k, true);
        ASSERT_TRUE(IsNormalizedD77(img.data(), img.size()));
        EXPECT_EQ(D77RawImageSize(img.data(), img.size()), sizes[k]);
        auto blank = FloppyDisk::MakeBlank(k, false);
        FloppyDisk d = InsertBytes(blank);
        FloppySectorEntry e[FLOPPY_MAX_SECTORS];
        for (int t = 0; t < FLOPPY_TRACKS; ++t) ASSERT_EQ(d.GetTrackSectors(t, e), 0);
    }
    // Kinds outside 0 to 4 are clamped to the nearest valid one instead of failing.
    EXPECT_EQ(FloppyDisk::MakeBlank(-3, true), FloppyDisk::MakeBlank(0, true));
    EXPECT_EQ(FloppyDisk::MakeBlank(9, false), FloppyDisk::MakeBlank(4, false));

    auto img = FloppyDisk::MakeBlank(3, true);
    std::vector<uint8_t> raw;
    ASSERT_TRUE(D77ToRawImage(img.data(), img.size(), &raw, 1474560));
    EXPECT_EQ(raw[0], 0xEB);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&raw[3]), 8), "KORVANE ");
    EXPECT_EQ(raw[510], 0x55);
    EXPECT_EQ(raw[511], 0xAA);
    // The two FAT copies start at sectors 1 and 10, nine sectors each. The root directory then
    // fills sectors 19 to 32 and must be zero, and the data area starts at sector 33 with the 0xF6
    // fill.
    for (int s : {1, 10}) {
        EXPECT_EQ(raw[s * 512], 0xF0);
        EXPECT_EQ(raw[s * 512 + 1], 0xFF);
        EXPECT_EQ(raw[s * 512 + 2], 0xFF);
    }
    EXPECT_TRUE(std::all_of(raw.begin() + 19 * 512, raw.begin() + 33 * 512, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(raw[33 * 512], 0xF6);
    EXPECT_TRUE(FloppyImageIsBootable(raw.data(), raw.size(), 0));
}

TEST(FloppyDisk, DataCrcIgnoresUniformSectors) {
    auto a = PatternDisk(720);
    // Sector 100 is one repeated byte in both a and b, with different values, and must not affect
    // the checksum. The single byte inverted in sector 5 of c lies in a patterned sector and must
    // change it.
    std::fill(a.begin() + 100 * 512, a.begin() + 101 * 512, 0xE5);
    auto b = a;
    std::fill(b.begin() + 100 * 512, b.begin() + 101 * 512, 0xF6);
    auto c = a;
    c[5 * 512 + 3] ^= 0xFF;
    uint32_t ca = InsertBytes(a).data_crc, cb = InsertBytes(b).data_crc, cc = InsertBytes(c).data_crc;
    EXPECT_EQ(ca, cb);
    EXPECT_NE(ca, cc);
}

TEST(FloppyDisk, HxcMfmDecodesSectorsAndCrcErrors) {
    auto file = HxcImage(2, 2, 9, 4);
    ASSERT_TRUE(IsHxcMfmImage(file.data(), file.size()));
    EXPECT_EQ(FloppyImageCount(file.data(), file.size()), 1);
    FloppyDisk d = InsertBytes(file);
    FloppySectorEntry e[FLOPPY_MAX_SECTORS];
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(d.GetTrackSectors(t, e), 9);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(e[i].c, t / 2);
            EXPECT_EQ(e[i].h, t % 2);
            EXPECT_EQ(e[i].r, i + 1);
            EXPECT_EQ(e[i].size, 512);
            // A bad data checksum, unlike a bad id checksum, keeps the sector in the list and
            // marks it with status 0xB0. Its payload is still compared below.
            EXPECT_EQ(e[i].status, i + 1 == 4 ? 0xB0 : 0x00);
            const uint8_t* data = &d.image[e[i].offset + 16];
            // Steps of 97 sample six bytes, up to offset 485. On track 3, sector 1, byte 97 must
            // be 31 + 17 + 5 + 97 = 150.
            for (int k = 0; k < 512; k += 97)
                EXPECT_EQ(data[k], uint8_t((t / 2) * 31 + (t % 2) * 17 + (i + 1) * 5 + k));
        }
    }
    EXPECT_EQ(d.GetTrackSectors(4, e), 0);
    EXPECT_EQ(d.image[0x1B], 0x10);
}

// A track list that names one track many times takes its first entry only,
// and a track is read no further than one turn of the fastest disk: a crafted
// file of repeated huge entries cannot keep the decoder busy for hours.
TEST(FloppyDisk, HxcTrackListTakesOneEntryPerTrackAndOneTurnOfCells) {
    // The different sector counts show which list entry a decoded track came from.
    const std::vector<uint8_t> nine = MfmTrack(0, 0, 9, 0, 12500);
    const std::vector<uint8_t> five = MfmTrack(0, 0, 5, 0, 12500);
    FloppySectorEntry e[FLOPPY_MAX_SECTORS];
    {
        SCOPED_TRACE("repeated entries");
        const auto file = HxcImageOf({{0, 0, nine}, {0, 0, five}, {1, 0, five}, {0, 0, five}});
        FloppyDisk d = InsertBytes(file);
        EXPECT_EQ(d.GetTrackSectors(0, e), 9);
        // Track 1, side 0 is index 2. It follows a repeated entry in the list, so this also shows
        // that skipping a duplicate does not end the scan.
        EXPECT_EQ(d.GetTrackSectors(2, e), 5);
    }
    struct Case {
        size_t lead;  // bytes of cells without a flux change before the sectors
        int sectors;
    };
    // After 40000 empty bytes the nine sectors still lie within the cells that are read. After
    // 70000 they start beyond the limit, and the insert succeeds with an empty track.
    const Case cases[] = {{40000, 9}, {70000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lead);
        std::vector<uint8_t> cells(c.lead, 0);
        cells.insert(cells.end(), nine.begin(), nine.end());
        const auto file = HxcImageOf({{0, 0, cells}});
        FloppyDisk d;
        ASSERT_TRUE(d.Insert(file.data(), file.size(), false, 0, 0, nullptr, 0));
        EXPECT_EQ(d.GetTrackSectors(0, e), c.sectors);
    }
}

TEST(FloppyDisk, MalformedImagesAreRefused) {
    auto good_raw = PatternDisk(720);
    auto good = RawToD77(good_raw.data(), good_raw.size());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool entry_skipped = false;  // the bad entry is dropped, leaving a disk without tracks
    };
    std::vector<Case> cases;
    {
        auto b = good;
        b.resize(b.size() / 2);  // disk size beyond the file: not a D77, and no raw size
        cases.push_back({"truncated d77", b});
    }
    {
        auto b = good;
        Put32(&b[0x20 + 4 * 5], 0x7FFFFFF0);  // track offset past the end
        cases.push_back({"track offset out of range", b});
    }
    {
        auto b = good;
        Put16(&b[0x2B0 + 14], 0xFFFF);  // sector data running past the end
        Put32(&b[0x1C], uint32_t(b.size()));
        // the last track's data size now overflows the image
        size_t last = b.size() - 528;
        // The last sector takes 16 + 512 = 528 bytes, so its header starts that far from the end.
        // A claimed 65535 bytes of data cannot fit in the 512 that remain.
        Put16(&b[last + 14], 0xFFFF);
        cases.push_back({"sector data past the end", b});
    }
    {
        std::vector<uint8_t> b(512, 0);
        Put16(&b[11], 512);
        b[21] = 0xF0;
        Put16(&b[24], 36);
        Put16(&b[26], 2);
        Put16(&b[19], 65535);  // 910 cylinders
        cases.push_back({"huge boot sector geometry", b});
    }
    {
        auto b = HxcImage(1, 1, 1, 0);
        Put32(&b[15], uint32_t(b.size()) + 100);  // track list beyond the file
        cases.push_back({"hxc list offset", b});
    }
    {
        auto b = HxcImage(1, 1, 1, 0);
        Put32(&b[19 + 7], 0xFFFFFF00);  // track data beyond the file: skipped, nothing left
        cases.push_back({"hxc track offset", b, true});
    }
    {
        auto b = HxcImage(1, 1, 1, 0);
        Put16(&b[7], 60000);  // more tracks than the list holds
        b[9] = 2;
        cases.push_back({"hxc huge track count", b});
    }
    cases.push_back({"tiny", std::vector<uint8_t>(20, 0)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One unusable track entry does not make the whole file invalid, so this case expects a
        // successful insert with no sectors on any track, and skips the refusal checks.
        if (c.entry_skipped) {
            FloppyDisk s;
            ASSERT_TRUE(s.Insert(c.bytes.data(), c.bytes.size(), false, 0, 0, nullptr, 0));
            FloppySectorEntry e[FLOPPY_MAX_SECTORS];
            for (int t = 0; t < FLOPPY_TRACKS; ++t) EXPECT_EQ(s.GetTrackSectors(t, e), 0);
            continue;
        }
        FloppyDisk d;
        // A valid disk is inserted first so that the refused insert has contents it could damage;
        // the image must come out equal to this copy.
        auto before = FloppyDisk::MakeBlank(1, true);
        ASSERT_TRUE(d.Insert(before.data(), before.size(), false, 0, 0, nullptr, 0));
        EXPECT_TRUE(ConvertToD77(c.bytes.data(), c.bytes.size()).empty());
        EXPECT_FALSE(d.Insert(c.bytes.data(), c.bytes.size(), false, 0, 0, nullptr, 0));
        EXPECT_EQ(d.image, before);  // a failed insert leaves the disk alone
    }
}

TEST(FloppyDisk, ReplaceTrackAndByteAccess) {
    auto raw = PatternDisk(2880);
    FloppyDisk d = InsertBytes(raw);
    std::vector<uint8_t> track;
    for (int r = 1; r <= 2; ++r) {
        // Index 11 is cylinder 5, side 1. Size code 3 means 128 << 3 = 1024 bytes, the byte after
        // it gives the sector count of 2, and the data size goes into bytes 14 and 15.
        uint8_t h[16] = {5, 1, uint8_t(r), 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        Put16(h + 14, 1024);
        track.insert(track.end(), h, h + 16);
        track.insert(track.end(), 1024, 0x33);
    }
    ASSERT_TRUE(d.ReplaceTrack(11, track.data(), track.size(), 300));
    EXPECT_TRUE(d.dirty);
    EXPECT_TRUE(IsNormalizedD77(d.image.data(), d.image.size()));
    FloppySectorEntry e[FLOPPY_MAX_SECTORS];
    ASSERT_EQ(d.GetTrackSectors(11, e), 2);
    EXPECT_EQ(e[1].n, 3);
    // The new track takes 2 * 1040 = 2080 bytes instead of 18 * 528 = 9504, so track 12 cannot be
    // assumed to keep its offset. It must still list its 18 sectors and begin with the byte from
    // raw sector 12 * 18 = 216.
    ASSERT_EQ(d.GetTrackSectors(12, e), 18);
    EXPECT_EQ(d.image[e[0].offset + 16], raw[12 * 18 * 512]);
    EXPECT_EQ(d.ReadByte(uint32_t(d.image.size())), 0xFF);
    EXPECT_FALSE(d.WriteByte(uint32_t(d.image.size()), 1));
    // The disk no longer has a uniform layout: no raw image.
    EXPECT_EQ(D77RawImageSize(d.image.data(), d.image.size()), 0u);
}

TEST(FloppyDisk, SaveStateRoundTripAndBadBlock) {
    auto raw = PatternDisk(5760);
    FloppyDisk d = InsertBytes(raw);
    ASSERT_EQ(d.density, 3);
    // Changes the first payload byte of the first sector, just past its header at 0x2B0. This
    // makes the disk dirty, so the dirty flag has a nonzero value to carry through the round trip.
    d.WriteByte(0x2B0 + 16, 0x99);
    std::stringstream ss;
    StateStream w = StateStream::ForSave(&ss);
    d.SerializeState(w, true);
    ASSERT_FALSE(w.Failed());
    std::string bytes = ss.str();

    FloppyDisk e;
    std::stringstream in(bytes);
    StateStream r = StateStream::ForLoad(&in);
    e.SerializeState(r, true);
    ASSERT_FALSE(r.Failed());
    EXPECT_EQ(e.image, d.image);
    EXPECT_EQ(e.density, 3);
    EXPECT_EQ(e.dirty, 1);
    EXPECT_EQ(e.present, 1);

    // A block claiming a 16 MiB image is refused and the disk emptied.
    std::string bad = bytes;
    uint32_t huge = 16u << 20;
    // The image length is a 4-byte field at offset 11 of the saved block, and the image bytes
    // follow at 15. Both corruptions depend on these positions, so a change to the field order in
    // SerializeState must be matched here.
    std::memcpy(&bad[1 + 4 + 2 + 4], &huge, 4);
    std::stringstream bin(bad);
    StateStream br = StateStream::ForLoad(&bin);
    // Loading into e, which still holds the disk from the good load, shows that a refused block
    // also clears earlier contents.
    e.SerializeState(br, true);
    EXPECT_TRUE(br.Failed());
    EXPECT_EQ(e.present, 0);
    EXPECT_TRUE(e.image.empty());

    // A block whose image is not a normalised D77 leaves the drive empty.
    std::string garbage = bytes;
    // Flips bits in the low byte of the D77 disk size at 0x1C, so the header no longer agrees with
    // the length of the image.
    garbage[1 + 4 + 2 + 4 + 4 + 0x1C] ^= 0x55;
    std::stringstream gin(garbage);
    StateStream gr = StateStream::ForLoad(&gin);
    // Starting with a disk inserted means that present == 0 below must come from the load, not
    // from the initial state.
    FloppyDisk g = InsertBytes(raw);
    g.SerializeState(gr, true);
    EXPECT_EQ(g.present, 0);
}
