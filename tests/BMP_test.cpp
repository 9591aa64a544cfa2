/*
 * Checks the BMP reader on bitmaps built in memory from a Header whose defaults make a valid
 * 24-bit uncompressed file, written to scratch files by the support helpers. The layout tests
 * trace padding and bottom-up storage byte by byte and check that rows come back top first with no
 * padding. The death tests change one or two header fields per case and expect the process to end
 * with the message of the first check that fails, which shows the order of the checks. Fixtures
 * from other writers cover files that are accepted and files that are rejected.
 */
#include "Tessik/BMP.h"

#include "tests/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

using namespace Quorvel;
using namespace ImageTestSupport;

namespace {

// Each case changes a copy of these defaults; imageSize is the only field with a computed default.
struct Header {
    std::uint16_t type = 0x4D42;
    std::uint32_t offset = 54, headerSize = 40;
    std::int32_t width = 0, height = 0;
    std::uint16_t planes = 1, bitsPerPixel = 24;
    std::uint32_t compression = 0;
    std::int64_t imageSize = -1; // -1: line length x height, as a careful writer fills it in
};

// Writes little-endian, low byte first: Put(b, 0x0102, 2) appends 0x02 and then 0x01.
void Put(std::string& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; i++)
        bytes += char((value >> (8 * i)) & 0xFF);
}

// Rounds three bytes per pixel up to a multiple of 4: width 3 gives 12, width 1 gives 4, width 4
// gives 12 with no padding, and width 5 gives 16.
std::int64_t LineLength(std::int32_t width) {
    return (3 * std::int64_t(width) + 3) / 4 * 4;
}

// Builds the 14-byte file header (type, two zero fields, pixel offset) and the 40-byte info
// header, 54 bytes in all, which matches the default offset. Width and height are cast to 32 bits
// unsigned, so negative values are written in two's complement.
std::string HeaderBytes(const Header& h) {
    std::string bytes;
    Put(bytes, h.type, 2);
    Put(bytes, 0, 4);
    Put(bytes, 0, 4);
    Put(bytes, h.offset, 4);
    Put(bytes, h.headerSize, 4);
    Put(bytes, std::uint32_t(h.width), 4);
    Put(bytes, std::uint32_t(h.height), 4);
    Put(bytes, h.planes, 2);
    Put(bytes, h.bitsPerPixel, 2);
    Put(bytes, h.compression, 4);
    Put(bytes, h.imageSize >= 0 ? h.imageSize : LineLength(h.width) * h.height, 4);
    Put(bytes, 2835, 4);
    Put(bytes, 2835, 4);
    Put(bytes, 0, 4);
    Put(bytes, 0, 4);
    return bytes;
}

// Pixels given top row first as R, G, B; stored bottom-up as B, G, R with padding 0xAB, so a
// padding byte that reached the caller would show.
std::string BitmapBytes(std::int32_t width, std::int32_t height,
                        const std::vector<unsigned char>& rgb) {
    Header h;
    h.width = width;
    h.height = height;
    std::string bytes = HeaderBytes(h);
    // Lines are written from the last row to the first, which stores the bottom row first.
    for (std::int32_t y = height - 1; y >= 0; y--) {
        for (std::int32_t x = 0; x < width; x++) {
            const unsigned char* p = &rgb[3 * (std::size_t(y) * width + x)];
            bytes += {char(p[2]), char(p[1]), char(p[0])};
        }
        // Adds LineLength - 3 * width bytes, 3 for width 3 and 0 for width 4.
        bytes += std::string(LineLength(width) - 3 * width, '\xAB');
    }
    return bytes;
}

// A 3 x 2 image: the top row is red, green and blue, and the bottom row is (10, 20, 30), white and
// black.
const std::vector<unsigned char> sixColours = {255, 0,  0,  0,   255, 0,   0, 0, 255,
                                               10,  20, 30, 255, 255, 255, 0, 0, 0};

} // namespace

TEST(BMP, ThreeByTwoLinesArePaddedStoredBottomUpAndDeliveredTopRowFirst) {
    const std::string bytes = BitmapBytes(3, 2, sixColours);
    // The 54 header bytes plus two 12-byte lines.
    ASSERT_EQ(bytes.size(), 54u + 24u);
    // The second stored line, at offset 66, is the top row: B, G, R of red, green, blue.
    EXPECT_EQ(bytes.substr(66, 9), std::string("\0\0\xFF\0\xFF\0\xFF\0\0", 9));
    const std::string path = WriteFile("layout.bmp", bytes);

    unsigned int width = 0, height = 0, channels = 0;
    std::unique_ptr<ImageReader<8>> reader(GetImageReader(path, width, height, channels));
    ASSERT_EQ(width, 3u);
    ASSERT_EQ(height, 2u);
    ASSERT_EQ(channels, 3u);
    // The buffer has 3 spare bytes filled with 0xEE, so a reader that wrote padding or too many
    // bytes would change them.
    std::vector<unsigned char> rows, row(9 + 3, 0xEE);
    for (unsigned int y = 0; y < 2; y++) {
        // nextRow returns the index of the row it delivered, counting from the top.
        EXPECT_EQ(reader->nextRow(row.data()), y);
        rows.insert(rows.end(), row.begin(), row.begin() + 9);
        EXPECT_EQ(std::vector<unsigned char>(row.begin() + 9, row.end()),
                  std::vector<unsigned char>(3, 0xEE));
    }
    EXPECT_EQ(rows, sixColours);
}

TEST(BMP, LineLengthsWithAndWithoutPadding) {
    struct Case {
        std::int32_t width, height;
    };
    // Widths 4, 1, 5 and 2 give 0, 1, 1 and 2 padding bytes per line.
    for (const Case& c : {Case{4, 1}, Case{1, 1}, Case{5, 3}, Case{2, 4}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<unsigned char> rgb(3 * std::size_t(c.width) * c.height);
        for (std::size_t i = 0; i < rgb.size(); i++)
            rgb[i] = (unsigned char)(i * 29 + 3);
        const RGB got = ReadRGB(WriteFile("lines.bmp", BitmapBytes(c.width, c.height, rgb)));
        EXPECT_EQ(got.width, unsigned(c.width));
        EXPECT_EQ(got.height, unsigned(c.height));
        EXPECT_EQ(got.bytes, rgb);
    }
}

TEST(BMP, CommonWriterFileIsAccepted) {
    const RGB got = ReadRGB(Fixture("magick-3x2.bmp"));
    EXPECT_EQ(got.width, 3u);
    EXPECT_EQ(got.height, 2u);
    EXPECT_EQ(got.bytes, sixColours);
}

// Cases that break two checks expect the message of the earlier check; a 54-byte header plus 24
// zero pixel bytes is otherwise a valid 3 x 2 file.
TEST(BMPDeathTest, HeaderChecksRunInOrderAndTheFirstFailureEndsTheRun) {
    const std::string fileHeader = "[ERROR] BMPReader::BMPReader: Bad bitmap file header\n";
    const std::string fileInfo = "[ERROR] BMPInitReadColor: Bad bitmap file info\n";
    const std::string imageSize = "[ERROR] BMPReader::BMPReader: Bad bitmap image size\n";
    const auto with = [](auto change) {
        Header h;
        h.width = 3;
        h.height = 2;
        change(h);
        return HeaderBytes(h) + std::string(24, '\0');
    };
    struct Case {
        const char* name;
        std::string bytes, text;
    };
    const Case cases[] = {
        {"empty", "", fileHeader},
        {"type", with([](Header& h) { h.type = 0x4142; }), fileHeader},
        {"offset", with([](Header& h) { h.offset = 138; }), fileHeader},
        {"type before info", with([](Header& h) {
             h.type = 0;
             h.planes = 0;
         }),
         fileHeader},
        {"file header alone", HeaderBytes(Header{}).substr(0, 14), fileInfo},
        {"header size 108", with([](Header& h) { h.headerSize = 108; }), fileInfo},
        {"width 0", with([](Header& h) { h.width = 0; }), fileInfo},
        {"width negative", with([](Header& h) { h.width = -3; }), fileInfo},
        {"height 0", with([](Header& h) { h.height = 0; }), fileInfo},
        {"top-down", with([](Header& h) { h.height = -2; }), fileInfo},
        {"planes", with([](Header& h) { h.planes = 2; }), fileInfo},
        {"32 bits", with([](Header& h) { h.bitsPerPixel = 32; }), fileInfo},
        {"8 bits", with([](Header& h) { h.bitsPerPixel = 8; }), fileInfo},
        {"compressed", with([](Header& h) { h.compression = 1; }), fileInfo},
        {"info before size", with([](Header& h) {
             h.planes = 3;
             h.imageSize = 0;
         }),
         fileInfo},
        {"size 0", with([](Header& h) { h.imageSize = 0; }), imageSize},
        {"size unpadded", with([](Header& h) { h.imageSize = 18; }), imageSize},
        // Line length 0x100000004 times 2 is 8 in 32 bits, but must not match the field 8.
        {"size wrapping", with([](Header& h) {
             h.width = 0x55555556;
             h.imageSize = 8;
         }),
         imageSize},
        {"real writer, size 0", "", imageSize},
        {"real writer, palette", "", fileHeader},
        {"real writer, v5 header", "", fileHeader},
    };
    const std::map<std::string, std::string> fixtures = {
        {"real writer, size 0", "netpbm-3x2.bmp"},
        {"real writer, palette", "netpbm-palette.bmp"},
        {"real writer, v5 header", "magick-v5.bmp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fixture = fixtures.find(c.name);
        // A case named in the map reads its fixture file; every other case writes its bytes to a
        // scratch file.
        ExpectReadFails(fixture != fixtures.end() ? Fixture(fixture->second)
                                                  : WriteFile("header.bmp", c.bytes),
                        c.text);
    }
}

// The first cut takes pixel bytes of the top row, stored last; the others take more.
TEST(BMPDeathTest, FileEndingBeforeItsLastLineFailsAtTheFirstRow) {
    const std::string row = "[ERROR] BMPReader::nextRow: Error reading bitmap row\n";
    // The whole file is 78 bytes; the cuts are 4 bytes short, the header alone, and a header
    // declaring 10000 x 10000 with no pixels.
    const std::string whole = BitmapBytes(3, 2, sixColours);
    Header huge;
    huge.width = 10000;
    huge.height = 10000;
    for (const std::string& bytes :
         {whole.substr(0, whole.size() - 4), whole.substr(0, 54), HeaderBytes(huge)}) {
        SCOPED_TRACE(bytes.size());
        ExpectReadFails(WriteFile("cut.bmp", bytes), row);
    }
}

TEST(BMPDeathTest, MissingFileNamesThePathAsGiven) {
    // The mixed-case extension must appear in the message exactly as it was given.
    const std::string path = ScratchFolder() + "missing.Bmp";
    ExpectReadFails(path, "[ERROR] BMPInitRead: Failed to open: " + path + "\n");
}
