// SZDD and KWAJ expansion against Microsoft-compatible makers and libmspack.
#include <mspack.h>

#include "common/pack_writers.h"
#include "drive/ms_compress.h"
#include "imports/import_test_util.h"

namespace {

using namespace import_test;

// Holds the plain input, not a packed stream. The test packs it twice, with mscompress and with
// MakeSzdd, and the label names the case in a failure.
struct SzddCase {
    const char* label;
    std::string data;
};

std::vector<SzddCase> SzddCases() {
    std::string text;
    // The number repeats after 37 lines, which gives many matches. The text comes to about 13,000
    // bytes, so it runs round the 4,096-byte window more than three times.
    for (int i = 0; i < 400; ++i) text += "DEVICE=C:\\DOS\\HIMEM.SYS line " + std::to_string(i % 37) + "\r\n";
    return {
        {"empty", ""},
        {"one byte", "x"},
        // Blanks at the start match the window's blank filling.
        {"blank runs", std::string(300, ' ') + "ab" + std::string(5000, ' ') + "c"},
        {"random 1 MiB", Pattern(1 << 20, 7)},
        {"text", text},
    };
}

TEST(Szdd, MscompressFilesExpandToTheOriginalLikeMsexpand) {
    RequireTool("mscompress");
    RequireTool("msexpand");
    Folder dir;
    for (const SzddCase& c : SzddCases()) {
        SCOPED_TRACE(c.label);
        dir.Put("f.bin", c.data);
        std::filesystem::remove(dir.Path("f.bin_"));  // mscompress keeps an existing output
        ASSERT_EQ(Shell("mscompress " + dir.Path("f.bin")), 0);
        std::string packed = dir.Get("f.bin_");
        // The header alone takes 14 bytes: eight of magic, the mode, one character and a four-byte
        // size. Even an empty input must produce that much.
        ASSERT_GE(packed.size(), 14u);
        std::string out;
        EXPECT_TRUE(ExpandSzdd(U8(packed), packed.size(), kMaxExpandedSize, out));
        // msexpand works from standard input to standard output, so the shell redirects both.
        ASSERT_EQ(Shell("msexpand < " + dir.Path("f.bin_") + " > " + dir.Path("ref.bin")), 0);
        std::string reference = dir.Get("ref.bin");
        if (c.data.size() == 1) {
            // mscompress writes a file this short as zeros (its own
            // fault); both decoders read back that 0.
            EXPECT_EQ(out, std::string(1, '\0'));
            EXPECT_EQ(reference, out);
        } else if (c.data.empty()) {
            // For an empty file mscompress still writes one literal, which
            // msexpand puts out whatever the header's size of 0 says.
            EXPECT_EQ(out, "");
        } else {
            // A failure prints the two sizes only, as the contents can be a whole MiB.
            EXPECT_TRUE(out == c.data) << out.size() << " bytes against " << c.data.size();
            EXPECT_TRUE(reference == c.data);
        }

        // Our own writer (used by the benchmarks) agrees with both decoders.
        std::string ours = pack_test::MakeSzdd(c.data);
        // Has its own name so that it doesn't replace the mscompress file. With this writer there
        // are no exceptions: the empty and the one-byte input must come back exactly from both
        // decoders.
        dir.Put("o.bi_", ours);
        EXPECT_TRUE(ExpandSzdd(U8(ours), ours.size(), kMaxExpandedSize, out) && out == c.data);
        ASSERT_EQ(Shell("msexpand < " + dir.Path("o.bi_") + " > " + dir.Path("ref2.bin")), 0);
        EXPECT_TRUE(dir.Get("ref2.bin") == c.data);
    }
}

// The cases depend on the positions here: byte 7 is the last of the magic and byte 8 the mode, and
// both get replaced to make bad headers.
std::string SzddHeader(uint32_t size) {
    std::string h = Bytes({'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', 'X'});
    // The size is stored low byte first, so 18 becomes 12 00 00 00.
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(size >> (8 * i)));
    return h;
}

TEST(Szdd, HandMadeStreams) {
    // A control byte covers up to eight items from its lowest bit up, 1 for a literal and 0 for a
    // match. In the third row 0x02 means match, literal, match: F0 F0 copies three blanks from
    // 0xFF0, 'z' lands at 0xFF3, and F3 F0 starts reading there. That match is three long, but the
    // size of 5 stops it after one byte, giving "   zz".
    struct Case {
        const char* label;
        std::string file;
        // The small limit of 100 lets a stated size of 101 be refused without a large stream.
        uint32_t max;
        bool ok;
        // Applies to failures too: bytes decoded before the data ran out stay in the output, while
        // a refused header leaves it empty.
        std::string expect;
    } cases[] = {
        {"size 0 ignores what follows", SzddHeader(0) + Bytes({0x00, 0x12}), kMaxExpandedSize, true, ""},
        // F0 FF: window 0xFF0..0xFFF then 0x000, 0x001, all blanks.
        {"match through the window's wrap", SzddHeader(18) + Bytes({0x00, 0xF0, 0xFF}), kMaxExpandedSize, true,
         std::string(18, ' ')},
        {"match then literal reuses output", SzddHeader(5) + Bytes({0x02, 0xF0, 0xF0, 'z', 0xF3, 0xF0}),
         kMaxExpandedSize, true, "   zz"},
        {"ends mid-group at the size", SzddHeader(2) + Bytes({0xFF, 'a', 'b'}), kMaxExpandedSize, true, "ab"},
        {"literal missing", SzddHeader(3) + Bytes({0xFF, 'a', 'b'}), kMaxExpandedSize, false, "ab"},
        {"match byte missing", SzddHeader(3) + Bytes({0x00, 0xF0}), kMaxExpandedSize, false, ""},
        {"size over the maximum", SzddHeader(101) + Bytes({0xFF, 'a'}), 100, false, ""},
        {"wrong mode", SzddHeader(1).replace(8, 1, "B") + Bytes({0xFF, 'a'}), kMaxExpandedSize, false, ""},
        {"wrong magic", SzddHeader(1).replace(7, 1, "\x34") + Bytes({0xFF, 'a'}), kMaxExpandedSize, false, ""},
        {"short header", SzddHeader(1).substr(0, 13), kMaxExpandedSize, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts non-empty, so each row also shows that old contents are dropped, even when the
        // header is refused.
        std::string out = "stale";
        EXPECT_EQ(ExpandSzdd(U8(c.file), c.file.size(), c.max, out), c.ok);
        EXPECT_EQ(out, c.expect);
    }
}

TEST(Szdd, TruncatedFileFails) {
    std::string data = Pattern(5000, 3) + std::string(3000, 'q');
    std::string packed = pack_test::MakeSzdd(data);
    std::string out;
    // The cuts take off the last byte, about half the file, and everything after the header and
    // one more byte. The header still states 8,000 bytes in each case, so the missing data has to
    // be noticed in the stream.
    for (size_t cut : {packed.size() - 1, packed.size() / 2, size_t{15}}) {
        EXPECT_FALSE(ExpandSzdd(U8(packed), cut, kMaxExpandedSize, out)) << cut;
        EXPECT_LT(out.size(), data.size());
    }
}

// libmspack as the independent decoder, through files.
std::string MspackKwaj(const Folder& dir, const std::string& packed, int* error) {
    dir.Put("k.in", packed);
    // Passing null selects libmspack's default file functions, which is why the data goes through
    // files here.
    mskwaj_decompressor* d = mspack_create_kwaj_decompressor(nullptr);
    std::string in = dir.Path("k.in"), out = dir.Path("k.out");
    // The same names are used for every combination, so an old output could pass for the result of
    // a failed call.
    std::remove(out.c_str());
    *error = d->decompress(d, in.c_str(), out.c_str());
    // The decompressor belongs to the caller and must be given back on each call.
    mspack_destroy_kwaj_decompressor(d);
    return dir.Get("k.out");
}

TEST(Kwaj, OurWriterAndLibmspackAgreeOnEveryTableType) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "SET BLASTER=A220 I" + std::to_string(i % 9) + " D1 T4\r\n";
    struct Data {
        const char* label;
        std::string bytes;
    } inputs[] = {
        {"text", text},
        {"random", Pattern(20000, 11)},
        {"blank start", std::string(70, ' ') + "tail"},
        // 40 distinct bytes: a run of 32, then a short run, then a match.
        {"long literal run", Pattern(40, 5) + Pattern(40, 5)},
        {"one byte", "Z"},
    };
    // Each of the five tables has its own type. The first four sets try types 0 to 3 on every
    // table, and the last mixes them, so a reader that applies one type to all tables fails.
    const std::array<int, 5> typeSets[] = {
        {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, {3, 3, 3, 3, 3}, {1, 2, 3, 0, 2}};
    Folder dir;
    for (const Data& input : inputs) {
        for (const auto& types : typeSets) {
            SCOPED_TRACE(std::string(input.label) + " types " + std::to_string(types[0]) + std::to_string(types[1]) +
                         std::to_string(types[2]) + std::to_string(types[3]) + std::to_string(types[4]));
            std::string packed = pack_test::MakeKwaj(input.bytes, types, types[0] == 1 ? 6 : 0);
            std::string out;
            EXPECT_TRUE(ExpandKwaj(U8(packed), packed.size(), out));
            EXPECT_TRUE(out == input.bytes);
            // Starts at a value other than MSPACK_ERR_OK, which is 0, so a call that never set it
            // can't look like a success.
            int error = -1;
            std::string reference = MspackKwaj(dir, packed, &error);
            EXPECT_EQ(error, MSPACK_ERR_OK);
            EXPECT_TRUE(reference == input.bytes) << reference.size() << " bytes";
        }
    }
}

TEST(Kwaj, RefusedHeadersAndTables) {
    // Must decode before the refusals mean anything, and two of the cases are cut or changed
    // copies of it.
    std::string good = pack_test::MakeKwaj("hello hello hello", {3, 3, 3, 3, 3});
    std::string out;
    ASSERT_TRUE(ExpandKwaj(U8(good), good.size(), out));

    // A table is over-subscribed when its codes can't all fit: only two codes of length 1 exist,
    // not sixteen, and only 16 of length 4, not 256. Of the refused headers, 17 bytes is one short
    // of the 18 that a header with a size takes, and FF 00 sets the data offset to 255.
    struct Case {
        const char* label;
        std::string file;
    } cases[] = {
        {"method 2", pack_test::KwajHeader(2, 1, 4) + "abcd"},
        {"method 4", pack_test::KwajHeader(4, 1, 4) + "abcd"},
        {"no size flag", pack_test::KwajHeader(3, 0, 4) + "abcd"},
        {"size over 8 MiB", pack_test::KwajHeader(3, 1, 0x800001) + "abcd"},
        {"short", good.substr(0, 17)},
        {"data offset past the end", good.substr(0, 10) + Bytes({0xFF, 0x00}) + good.substr(12)},
        // Table type 4 does not exist.
        {"table type 4", pack_test::KwajHeader(3, 1, 4) + Bytes({0x40, 0x00, 0x00, 0x00})},
        // MATCHLEN1 as type 3 with all sixteen lengths 1: over-subscribed.
        {"over-subscribed", pack_test::KwajHeader(3, 1, 4) + Bytes({0x30, 0x00, 0x00}) + std::string(8, '\x11')},
        // LITERAL with type 1: length 4 for all 256 symbols.
        {"over-subscribed literal", pack_test::KwajHeader(3, 1, 4) + Bytes({0x00, 0x00, 0x10, 0x40})},
        // Type 2 stepping below 0: first length 0, selector 0.
        {"length below 0", pack_test::KwajHeader(3, 1, 4) + Bytes({0x20, 0x00, 0x00, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(ExpandKwaj(U8(c.file), c.file.size(), out));
        // The full text is 17 bytes long and is still in out when the first case starts, so this
        // also catches a refusal that leaves the old output behind.
        EXPECT_LT(out.size(), 17u);
    }

    // Cut in its token stream: the reader runs more than 32 bits past the end.
    std::string data = Pattern(3000, 9);
    std::string packed = pack_test::MakeKwaj(data, {3, 3, 3, 3, 3});
    // Drops the last quarter while the header goes on stating 3,000 bytes. What was decoded before
    // the end may stay, but it must be shorter than the original.
    EXPECT_FALSE(ExpandKwaj(U8(packed), packed.size() - packed.size() / 4, out));
    EXPECT_LT(out.size(), data.size());
}

}  // namespace
