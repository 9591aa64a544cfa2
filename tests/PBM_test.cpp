/*
 * Tests the PBM reader through the generic 8-bit image-reader interface. Each case writes its
 * bytes to a scratch file, or uses a stored fixture, then opens it with GetImageReader and
 * collects the rows with one byte per pixel: bit or digit 1 reads as 255 and 0 as 0. Header and
 * raster failures run as death tests that expect the exact diagnostic, including the PBM.h line
 * number and the function name, so edits to that header move these expectations.
 */
#include "Tessik/PBM.h"

#include "tests/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace Quorvel;
using namespace ImageTestSupport;

namespace {

// Holds the size reported at open and every row's pixels back to back, `width` bytes per row.
struct Rows {
    unsigned int width = 0, height = 0;
    std::vector<unsigned char> bytes;
};

// Straight through the reader, so the one channel shows as it is delivered.
Rows ReadRows(const std::string& path) {
    Rows rows;
    unsigned int channels = 0;
    std::unique_ptr<ImageReader<8>> reader(GetImageReader(path, rows.width, rows.height, channels));
    EXPECT_EQ(channels, 1u);
    // Four spare bytes of 0xEE past the width must survive each nextRow, which shows the reader
    // writes no more than `width` bytes per row.
    std::vector<unsigned char> row(rows.width + 4, 0xEE);
    for (unsigned int y = 0; y < rows.height; y++) {
        // nextRow is expected to return the index of the row it just filled, counting up from 0.
        EXPECT_EQ(reader->nextRow(row.data()), y);
        rows.bytes.insert(rows.bytes.end(), row.begin(), row.begin() + rows.width);
        EXPECT_EQ(std::vector<unsigned char>(row.begin() + rows.width, row.end()),
                  std::vector<unsigned char>(4, 0xEE));
    }
    return rows;
}

// Builds the expected text for failures raised in the PBMReader constructor at the given line of
// PBM.h.
std::string PBMError(int line, const std::string& message) {
    return ErrorLines("Tessik/PBM.h", line, "Quorvel::PBMReader::PBMReader", message);
}

} // namespace

TEST(PBM, PlainAndRawRastersGiveTheSameRows) {
    const std::vector<unsigned char> rows3x2 = {0, 255, 0, 255, 0, 255};
    const std::vector<unsigned char> rows9x2 = {255, 0,   255, 0,   255, 0,   255, 0,   255,
                                                0,   255, 0,   255, 0,   255, 0,   255, 0};
    struct Case {
        const char* name;
        std::string bytes;
        unsigned int width, height;
        std::vector<unsigned char> rows;
    };
    // For raw data, 0x40 then 0xA0 gives bits 010 and 101, and the bits past the width are
    // ignored. At width 9 each row takes two bytes: 0xAA, 0xFF gives 101010101. A first raster
    // byte of 0x20 is 00100000, giving 0, 0, 255, which shows it is read as data rather than
    // skipped as a separator.
    const Case cases[] = {
        {"plain", "P1\n3 2\n0 1 0\n1 0 1\n", 3, 2, rows3x2},
        {"plain without separators", "P1\n3 2\n010101", 3, 2, rows3x2},
        {"plain, netpbm", "", 3, 2, rows3x2},
        {"raw", "P4\n3 2\n\x40\xA0", 3, 2, rows3x2},
        {"raw, netpbm", "", 3, 2, rows3x2},
        // Whitespace values right behind the height's one separator are pixel data.
        {"raw, first byte 0x20", "P4\n3 2\n\x20\xA0", 3, 2, {0, 0, 255, 255, 0, 255}},
        {"raw, first byte 0x0A", "P4\n3 2\n\x0A\xA0", 3, 2, {0, 0, 0, 255, 0, 255}},
        {"raw width 9, unused bits set", "P4 9 2 \xAA\xFF\x55\x7F", 9, 2, rows9x2},
        {"raw width 9, netpbm", "", 9, 2, rows9x2},
        {"comment after the magic", "P1\n# made by hand\n3 2\n010101", 3, 2, rows3x2},
        {"comment between width and height", "P4 3\n#x\n 2\n\x40\xA0", 3, 2, rows3x2},
        {"comment before the magic", "#first\nP1 3 2 010101", 3, 2, rows3x2},
        {"comment on the magic's line", "P1 # three by two\n3 2 010101", 3, 2, rows3x2},
        {"comment of one word ending its line", "P1\n#word\n3 2\n010101", 3, 2, rows3x2},
        {"comment past 4095 bytes", "P1\n#" + std::string(5000, 'c') + "\n3 2 010101", 3, 2,
         rows3x2},
        {"further magic characters", "P1x 3 2 010101", 3, 2, rows3x2},
        {"width 0", "P1\n0 5\n", 0, 5, {}},
        {"height 0", "P4\n7 0\n", 7, 0, {}},
    };
    // These cases leave their bytes empty; the named stored file is read instead.
    const std::map<std::string, std::string> fixtures = {{"plain, netpbm", "plain-3x2.pbm"},
                                                         {"raw, netpbm", "raw-3x2.pbm"},
                                                         {"raw width 9, netpbm", "raw-9x2.pbm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fixture = fixtures.find(c.name);
        const Rows rows = ReadRows(fixture != fixtures.end() ? Fixture(fixture->second)
                                                             : WriteFile("case.pbm", c.bytes));
        EXPECT_EQ(rows.width, c.width);
        EXPECT_EQ(rows.height, c.height);
        EXPECT_EQ(rows.bytes, c.rows);
    }
}

TEST(PBMDeathTest, HeaderFailuresAreDiagnosticsWithTheirLines) {
    struct Case {
        const char* name;
        std::string bytes, text;
    };
    // A 512-character token cannot be read as a string at all, while 511 characters are read and
    // then rejected as a magic number. Q1 fails at an earlier line than P7. A width of 2^31 is
    // rejected even though it fits in 32 bits.
    const Case cases[] = {
        {"empty", "", PBMError(114, "Failed to read next string")},
        {"comment alone", "# nothing else\n", PBMError(114, "Failed to read next string")},
        {"token of 512", std::string(512, 'P') + " 3 2",
         PBMError(114, "Failed to read next string")},
        {"Q1", "Q1\n3 2\n", PBMError(123, "Failed to read magic number: Q1")},
        {"P7", "P7\n3 2\n", PBMError(126, "Failed to read magic number: P7")},
        {"P alone", "P\n3 2\n", PBMError(126, "Failed to read magic number: P")},
        {"token of 511", std::string(511, 'P'),
         PBMError(126, "Failed to read magic number: " + std::string(511, 'P'))},
        {"magic only", "P1", PBMError(133, "Failed to read width")},
        {"negative width", "P4\n-3 2\n", PBMError(133, "Failed to read width")},
        {"width past 32 bits", "P4\n4294967299 2\n", PBMError(133, "Failed to read width")},
        {"width 2^31", "P1\n2147483648 2\n", PBMError(133, "Failed to read width")},
        {"no height", "P1\n3", PBMError(144, "Failed to read height")},
        {"letter for height", "P1 3 x\n", PBMError(144, "Failed to read height")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectReadFails(WriteFile("header.pbm", c.bytes), c.text);
    }
}

TEST(PBMDeathTest, RasterFailures) {
    struct Case {
        const char* name;
        std::string bytes, text;
    };
    const auto rasterError = [](int line, const std::string& message) {
        return ErrorLines("Tessik/PBM.h", line, "Quorvel::PBMReader::nextRow", message);
    };
    // The character index in the messages counts from 0. Unlike in the header, '#' in a plain
    // raster is a bad pixel rather than a comment. Non-printing bytes are shown in hex. The raw
    // 9x2 case has three raster bytes, one short of two full rows.
    const Case cases[] = {
        {"plain row short", "P1\n3 2\n0 1 0\n1 0\n",
         rasterError(179, "Failed to read 2-th character from line")},
        {"plain raster missing", "P1 3 2",
         rasterError(179, "Failed to read 0-th character from line")},
        {"plain digit 2", "P1\n3 2\n010\n121\n",
         rasterError(122, "Bad pixel character '2' in row 1 at character 1 (expected '0' or '1')")},
        {"plain comment in raster", "P1 3 2\n# no\n010101",
         rasterError(122, "Bad pixel character '#' in row 0 at character 0 (expected '0' or '1')")},
        {"plain control byte", std::string("P1 3 1 0\x01", 9),
         rasterError(122,
                     "Bad pixel character 0x01 in row 0 at character 1 (expected '0' or '1')")},
        {"raw last row short", "P4 9 2\n\xAA\x80\x55",
         rasterError(99, "File ends before row 1 of the raw raster is complete")},
        {"raw raster missing", "P4 3 2\n",
         rasterError(99, "File ends before row 0 of the raw raster is complete")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectReadFails(WriteFile("raster.pbm", c.bytes), c.text);
    }
}

TEST(PBMDeathTest, MissingFileNamesThePathAsGiven) {
    // The message must repeat the path exactly as it was passed in.
    const std::string path = ScratchFolder() + "missing.pbm";
    ExpectReadFails(path, PBMError(100, "PBMInitRead: Failed to open: " + path));
}

// The raw reader's one row buffer is sized by the claimed width alone.
TEST(PBMDeathTest, RawRowBeyondMemoryEndsTheRunNamingTheSize) {
    // 2147483647 is 2^31 - 1, one below the width the header test rejects, and the file has no
    // raster.
    const std::string path = WriteFile("wide.pbm", "P4 2147483647 1\n");
    // The cap is 128 MiB, 134217728 bytes. Even packed at one bit per pixel, a row of 2147483647
    // pixels needs 268435456 bytes, so the row buffer cannot be allocated, and the child must exit
    // with code 1 after printing this diagnostic.
    EXPECT_EXIT(
        {
            CapAddressSpace(std::size_t(128) << 20);
            ReadAndExit(path);
        },
        testing::ExitedWithCode(1),
        ExactlyAfterAllocationNote(
            PBMError(89, "Image too large to hold in memory: 2147483647 x 1")));
}
