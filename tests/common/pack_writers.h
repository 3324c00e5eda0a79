// Writers of the packed formats the importers read (SZDD, KWAJ method 3 and
// PKWARE DCL), so tests and benchmarks make their own inputs. They are
// checked against independent decoders in the import tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pack_test {

std::string MakeSzdd(const std::string& data);

// types: the table types (0-3) of MATCHLEN1, MATCHLEN2, LITLEN, OFFSET and
// LITERAL. extraHeader adds that many skipped bytes before the data.
std::string MakeKwaj(const std::string& data, const std::array<int, 5>& types, uint16_t extraHeader = 0);
// A KWAJ header only (method, flags and size as given), for refusal tests.
std::string KwajHeader(uint16_t method, uint16_t flags, uint32_t size);

// A DCL stream written token by token; bits go least significant first.
class DclWriter {
public:
    DclWriter(int literalMode, int distanceBits);
    void Literal(uint8_t value);
    // length 2..518; distance 1..256 for length 2, else up to 64 << distanceBits.
    void Match(uint32_t length, uint32_t distance);
    void End();
    std::string Bytes() const;

private:
    void Put(uint32_t value, int bits);
    void PutCode(int table, int symbol);
    int literalMode_;
    int distanceBits_;
    std::string out_;
    int bitCount_ = 0;
};

// Greedy packing of data as a whole stream with its end code.
std::string MakeDcl(const std::string& data, int literalMode, int distanceBits);

// Sets the last four bytes of data so that its CRC-32 becomes target.
void ForgeCrc32(std::string& data, uint32_t target);

}  // namespace pack_test
