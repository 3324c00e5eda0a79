// PKWARE DCL decompression against node-pkware's decoder.
#include "common/pack_writers.h"
#include "drive/dcl_explode.h"
#include "imports/import_test_util.h"

namespace {

using namespace import_test;
using pack_test::DclWriter;

// Returns whatever was written even when decoding fails, so the failure cases can check its size
// as well as the verdict in ok.
std::string Explode(const std::string& stream, uint32_t size, bool* ok) {
    std::string out;
    *ok = DclExplode(U8(stream), stream.size(), size, out);
    return out;
}

// Runs the outside decoder on the stream by way of two files. It isn't told the expected size, so
// it has to find the end from the end code alone.
std::string ReferenceExplode(const Folder& dir, const std::string& stream) {
    dir.Put("s.dcl", stream);
    std::string out;
    int status = Shell(PkwareExplodeCommand(dir.Path("s.dcl"), dir.Path("s.out")), &out);
    EXPECT_EQ(status, 0) << out;
    return dir.Get("s.out");
}

TEST(Dcl, ShortStreamOfTheFormat) {
    // Literal mode 0, 1,024-byte window: "AIAIAIAIAIAIA".
    std::string stream = Bytes({0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F});
    // After the two header bytes, bits are taken lowest first: a 0 flag, then eight bits giving
    // 0x41, 'A', and 'I' the same way. One match of length 11 at distance 2 makes the other bytes,
    // copying some it has just written itself.
    bool ok = false;
    EXPECT_EQ(Explode(stream, 13, &ok), "AIAIAIAIAIAIA");
    EXPECT_TRUE(ok);
    ASSERT_TRUE(std::filesystem::exists(PkwareModule())) << "run tools/setup_deps.sh";
    Folder dir;
    EXPECT_EQ(ReferenceExplode(dir, stream), "AIAIAIAIAIAIA");
}

TEST(Dcl, OurWriterAndNodePkwareAgree) {
    ASSERT_TRUE(std::filesystem::exists(PkwareModule())) << "run tools/setup_deps.sh";
    std::string text;
    // The number repeats every 41 lines, so the text is full of long matches.
    for (int i = 0; i < 500; ++i) text += "PATCH" + std::to_string(i % 41) + ".PAT acoustic grand piano\r\n";
    std::string mixed = Pattern(3000, 4) + text.substr(0, 5000) + std::string(1000, 'a') + Pattern(500, 4);
    struct Input {
        const char* label;
        std::string bytes;
    } inputs[] = {{"text", text}, {"mixed", mixed}, {"empty", ""}, {"all 256 bytes", Pattern(256, 1) + "xy"}};
    Folder dir;
    for (const Input& input : inputs)
        for (int mode : {0, 1})
            for (int bits : {4, 5, 6}) {
                SCOPED_TRACE(std::string(input.label) + " mode " + std::to_string(mode) + " bits " +
                             std::to_string(bits));
                std::string stream = pack_test::MakeDcl(input.bytes, mode, bits);
                bool ok = false;
                EXPECT_TRUE(Explode(stream, static_cast<uint32_t>(input.bytes.size()), &ok) == input.bytes);
                EXPECT_TRUE(ok);
                // The outside decoder reads the same stream, which catches a mistake that our
                // writer and our decoder share and that a round trip would hide.
                EXPECT_TRUE(ReferenceExplode(dir, stream) == input.bytes);
            }
}

TEST(Dcl, LengthTwoMatchesTakeTwoDistanceBits) {
    // A 6-bit header: a length-2 match still reads 2 low bits, so its
    // distance 200 = (49 << 2) + 3 + 1.
    std::string prefix = Pattern(200, 8);
    // At position 200 a distance of 200 reaches back to the first byte, so the match repeats bytes
    // 0 and 1.
    std::string expect = prefix + prefix.substr(0, 2);
    for (int mode : {0, 1}) {
        DclWriter w(mode, 6);
        for (char c : prefix) w.Literal(static_cast<uint8_t>(c));
        w.Match(2, 200);
        w.End();
        bool ok = false;
        EXPECT_TRUE(Explode(w.Bytes(), static_cast<uint32_t>(expect.size()), &ok) == expect);
        EXPECT_TRUE(ok);
        Folder dir;
        EXPECT_TRUE(ReferenceExplode(dir, w.Bytes()) == expect);
    }
}

TEST(Dcl, Failures) {
    DclWriter plain(0, 4);
    for (char c : std::string("abcabcabc")) plain.Literal(static_cast<uint8_t>(c));
    plain.End();
    const std::string good = plain.Bytes();

    // A distance of 1 with nothing written yet points ahead of the start of the output.
    DclWriter early(1, 5);
    early.Match(3, 1);
    early.End();
    // One literal and a match of 10 make 11 bytes, while the case below allows 5, so the limit
    // falls inside the match.
    DclWriter overlong(0, 4);
    overlong.Literal('a');
    overlong.Match(10, 1);
    overlong.End();

    // A plain literal takes 9 bits, so nine of them fill 81 bits, or 11 bytes after the header,
    // and cutting there leaves only 7 bits of the end code. Cutting at 5 bytes leaves 24 bits: two
    // literals and 6 bits of the third.
    struct Case {
        const char* label;
        std::string stream;
        uint32_t size;
    } cases[] = {
        {"end code one byte early", good, 10},
        {"end code one byte late", good, 8},
        {"literal mode 2", Bytes({0x02, 0x04}) + good.substr(2), 9},
        {"distance bits 3", Bytes({0x00, 0x03}) + good.substr(2), 9},
        {"distance bits 7", Bytes({0x00, 0x07}) + good.substr(2), 9},
        {"one header byte", Bytes({0x00}), 0},
        {"match before any output", early.Bytes(), 3},
        {"match past the size", overlong.Bytes(), 5},
        // Output complete but no end code.
        {"truncated before the end code", good.substr(0, 2 + (9 * 9 + 7) / 8), 9},
        {"truncated in a literal", good.substr(0, 5), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool ok = true;
        std::string out = Explode(c.stream, c.size, &ok);
        EXPECT_FALSE(ok);
        // A refused stream may leave partial output, but never more than the caller's size.
        EXPECT_LE(out.size(), c.size);
    }
}

}  // namespace
