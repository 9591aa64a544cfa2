/*
 * Tests the PNG reader behind GetImageReader. Files are written with the test writer or built byte
 * by byte, then read row by row. The rows, the reported size and channel count, and everything
 * printed to standard output and error are compared with exact expectations. Passing cases cover
 * each 8-bit color type, interlaced or not, at sizes that leave interlace passes empty. Failing
 * cases expect the run to end with exactly the given text.
 */
#include "Tessik/PNG.h"

#include "tests/ImageTestSupport.h"
#include "tests/ImageWriters.h"

#include <gtest/gtest.h>

#include <memory>
#include <zlib.h>

using namespace Quorvel;
using namespace ImageTestSupport;
using ImageWriters::PNGImage;

namespace {

// Four entries, so every index the palette images use, which is always below 4, has a colour.
const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 99, 199}};

// Builds an 8-bit test image of the given type. Palette images get one index byte per pixel; the
// others get a pattern whose bytes per pixel are the row byte count divided by the width.
PNGImage Image(int colorType, unsigned int width, unsigned int height, bool interlaced) {
    PNGImage image;
    image.width = width;
    image.height = height;
    image.colorType = colorType;
    image.interlaced = interlaced;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        image.palette = palette;
        image.rows.resize(std::size_t(width) * height);
        // The mix keeps neighbouring indices apart: pixels 0 to 4 get 0, 3, 2, 2, 1.
        for (std::size_t i = 0; i < image.rows.size(); i++)
            image.rows[i] = (i * 7 + i / 3) % 4;
    } else {
        image.rows = ImageWriters::Pattern(width, height,
                                           unsigned(ImageWriters::PNGRowBytes(image)) / width);
    }
    return image;
}

// The rows the reader should deliver: stored samples, palette indices turned into entries.
std::vector<unsigned char> ExpectedRows(const PNGImage& image, unsigned int channels) {
    // Non-palette rows come back exactly as stored.
    if (image.colorType != PNG_COLOR_TYPE_PALETTE)
        return image.rows;
    std::vector<unsigned char> rows;
    for (unsigned char index : image.rows) {
        rows.insert(rows.end(), {palette[index].red, palette[index].green, palette[index].blue});
        // Only a palette with a transparency table reads as four channels. Indices past the end of
        // that table read as opaque 255: with {0, 128, 255}, index 3 gets 255.
        if (channels == 4)
            rows.push_back(index < image.paletteAlpha.size() ? image.paletteAlpha[index] : 255);
    }
    return rows;
}

// Writes the four bytes most significant first, as PNG stores integers, so 13 becomes 0, 0, 0, 13.
void AppendBigEndian(std::string& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char((value >> shift) & 0xFF);
}

// A PNG made by hand, since no encoder writes a header that its data cannot fill: 8-bit
// RGBA of the claimed size, then one IDAT holding a complete zlib stream of a few bytes.
std::string ClaimingPNG(std::uint32_t width, std::uint32_t height, bool interlaced) {
    // The eight-byte PNG signature.
    std::string bytes = "\x89PNG\r\n\x1a\n";
    // Each chunk is its data length, then its type and data, then a CRC-32 taken over type and
    // data together, as PNG lays chunks out.
    const auto chunk = [&](const std::string& type, const std::string& data) {
        AppendBigEndian(bytes, std::uint32_t(data.size()));
        const std::string typed = type + data;
        bytes += typed;
        AppendBigEndian(bytes, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                   uInt(typed.size()))));
    };
    std::string header;
    AppendBigEndian(header, width);
    AppendBigEndian(header, height);
    // Bit depth 8, RGBA, compression and filter method 0, then the interlace flag; with width and
    // height this is the 13-byte IHDR body.
    header += {8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 0, char(interlaced ? 1 : 0)};
    chunk("IHDR", header);
    const Bytef zeros[8] = {};
    Bytef data[64];
    uLongf size = sizeof data;
    // Eight zero bytes compress to a complete stream that holds far less than one 4,000,001-byte
    // row of a 1000000-wide RGBA image.
    compress(data, &size, zeros, sizeof zeros);
    chunk("IDAT", std::string(reinterpret_cast<const char*>(data), size));
    chunk("IEND", "");
    return bytes;
}

} // namespace

TEST(PNG, DeliversStoredRowsForEveryEightBitColorType) {
    struct Case {
        const char* name;
        int colorType;
        bool transparentPalette;
        unsigned int channels;
    };
    // A palette expands to three channels, or to four when a transparency table is set.
    const Case cases[] = {
        {"gray", PNG_COLOR_TYPE_GRAY, false, 1},
        {"gray-alpha", PNG_COLOR_TYPE_GRAY_ALPHA, false, 2},
        {"rgb", PNG_COLOR_TYPE_RGB, false, 3},
        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, false, 4},
        {"palette", PNG_COLOR_TYPE_PALETTE, false, 3},
        {"palette-trns", PNG_COLOR_TYPE_PALETTE, true, 4},
    };
    // Odd sizes leave some interlace passes empty; 1 x 1 has only the first.
    const unsigned int sizes[][2] = {{13, 11}, {1, 1}, {2, 9}, {17, 3}};
    for (const Case& c : cases)
        for (bool interlaced : {false, true})
            for (const auto& size : sizes) {
                SCOPED_TRACE(std::string(c.name) + (interlaced ? " interlaced " : " ") +
                             std::to_string(size[0]) + "x" + std::to_string(size[1]));
                PNGImage image = Image(c.colorType, size[0], size[1], interlaced);
                // Three alpha entries for four colours, so the last colour has none.
                if (c.transparentPalette)
                    image.paletteAlpha = {0, 128, 255};
                const std::string path = ScratchFolder() + c.name + ".png";
                ImageWriters::WritePNG(path, image);

                // Both streams over the whole read: decoding the rows may say nothing.
                testing::internal::CaptureStdout();
                testing::internal::CaptureStderr();
                unsigned int width = 0, height = 0, channels = 0;
                std::unique_ptr<ImageReader<8>> reader(
                    GetImageReader(path, width, height, channels));
                const std::size_t rowBytes = std::size_t(width) * channels;
                std::vector<unsigned char> rows, padding;
                // Eight bytes of 0xEE past each row's width catch a reader that writes beyond
                // rowBytes; they must come back untouched, 8 per row.
                std::vector<unsigned char> row(rowBytes + 8, 0xEE);
                bool rowNumbersRun = true;
                for (unsigned int y = 0; y < height; y++) {
                    // nextRow must return the index of the row it filled, 0 up to height - 1 in
                    // order; a single miss keeps the flag false.
                    rowNumbersRun = rowNumbersRun && reader->nextRow(row.data()) == y;
                    rows.insert(rows.end(), row.begin(), row.begin() + rowBytes);
                    padding.insert(padding.end(), row.begin() + rowBytes, row.end());
                }
                const std::string out = testing::internal::GetCapturedStdout();
                const std::string err = testing::internal::GetCapturedStderr();
                EXPECT_EQ(out, "");
                // Only palette images print a note, exactly once per read, while they expand to
                // RGB or RGBA.
                EXPECT_EQ(err, c.colorType == PNG_COLOR_TYPE_PALETTE
                                   ? "Expanding PNG color pallette\n"
                                   : "");
                ASSERT_EQ(width, size[0]);
                ASSERT_EQ(height, size[1]);
                ASSERT_EQ(channels, c.channels);
                EXPECT_TRUE(rowNumbersRun);
                EXPECT_EQ(padding, std::vector<unsigned char>(8 * std::size_t(height), 0xEE));
                EXPECT_EQ(rows, ExpectedRows(image, channels));
            }
}

// Each file is a valid 5 x 3 PNG at a depth other than 8, including sub-byte ones. The reader must
// stop in its constructor and name the depth it found.
TEST(PNGDeathTest, BitDepthOtherThanEightNamesTheDepth) {
    struct Case {
        const char* name;
        int colorType, bitDepth;
    };
    const Case cases[] = {
        {"gray16.png", PNG_COLOR_TYPE_GRAY, 16},
        {"rgb16.png", PNG_COLOR_TYPE_RGB, 16},
        {"gray1.png", PNG_COLOR_TYPE_GRAY, 1},
        {"palette4.png", PNG_COLOR_TYPE_PALETTE, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PNGImage image;
        image.width = 5;
        image.height = 3;
        image.colorType = c.colorType;
        image.bitDepth = c.bitDepth;
        if (c.colorType == PNG_COLOR_TYPE_PALETTE)
            image.palette = palette;
        // All-zero samples, since only the depth matters here.
        image.rows.assign(ImageWriters::PNGRowBytes(image) * image.height, 0);
        const std::string path = ScratchFolder() + c.name;
        ImageWriters::WritePNG(path, image);
        ExpectReadFails(path,
                        ErrorLines("Tessik/PNG.h", 58, "Quorvel::PNGReader<8>::PNGReader",
                                   "expected 8 bits per channel: " + std::to_string(c.bitDepth)));
    }
}

TEST(PNGDeathTest, LibraryErrorsEndTheRunWithTheLibraryLine) {
    const std::string good = ScratchFolder() + "good.png";
    ImageWriters::WritePNG(good, Image(PNG_COLOR_TYPE_RGB, 40, 30, false));
    const std::string bytes = FileBytes(good);
    // Offset of the IDAT type; its data begins four bytes later.
    const std::size_t idat = bytes.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    std::string badCRC = bytes;
    // Flips one bit in the third data byte, so the stored CRC no longer matches.
    badCRC[idat + 6] ^= 0x01;

    struct Case {
        std::string name, bytes, text;
    };
    // header-only keeps 33 bytes, that is 8 of signature plus 25 of IHDR (length 4, type 4, data
    // 13, CRC 4), so the file ends where the next chunk would begin. cut-in-data stops 16 bytes
    // into the IDAT data.
    const Case cases[] = {
        {"text.png", "P1\n3 2\n010101\n", "libpng error: Not a PNG file\n"},
        {"empty.png", "", "libpng error: Read Error\n"},
        {"header-only.png", bytes.substr(0, 33), "libpng error: Read Error\n"},
        {"cut-in-data.png", bytes.substr(0, idat + 20), "libpng error: Read Error\n"},
        {"bad-crc.png", badCRC, "libpng error: IDAT: CRC error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectReadFails(WriteFile(c.name, c.bytes), c.text);
    }
}

// A damaged ancillary chunk is only a warning: the image still comes through.
TEST(PNG, LibraryWarningsGoToStandardErrorAndDecodingGoesOn) {
    const std::string good = ScratchFolder() + "warned.png";
    ImageWriters::WritePNG(good, Image(PNG_COLOR_TYPE_GRAY, 4, 2, false));
    std::string bytes = FileBytes(good);
    // Backs up over the 4-byte length so the new chunk goes in before the whole IDAT chunk.
    const std::size_t idat = bytes.find("IDAT") - 4;
    // A teXt chunk of length 1 whose data is the single byte x.
    std::string chunk = std::string("\0\0\0\1teXt", 8) + "x";
    // The CRC covers type and data, the 5 bytes from offset 4; XOR with 1 makes it wrong by one
    // bit.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), 5) ^ 1;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += char((crc >> shift) & 0xFF);
    bytes.insert(idat, chunk);
    const std::string path = WriteFile("warned.png", bytes);

    testing::internal::CaptureStderr();
    const RGB rgb = ReadRGB(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "libpng warning: teXt: CRC error\n");
    EXPECT_EQ(rgb.width, 4u);
    EXPECT_EQ(rgb.height, 2u);
}

TEST(PNGDeathTest, MissingFileNamesThePathAsGiven) {
    // The path passes through a directory that does not exist and keeps an upper-case extension;
    // the message must repeat it unchanged.
    const std::string path = ScratchFolder() + "no such dir/../missing.PNG";
    ExpectReadFails(path, "[ERROR] PNGReader: Failed to open file for reading: " + path + "\n");
}

// The reader may map only a little more than a row's buffers, so it must fail on the data
// the file holds before it allocates for the image the header claims.
TEST(PNGDeathTest, FileClaimingAHugeImageFailsOnItsFewBytes) {
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        const std::string path = WriteFile("claims.png", ClaimingPNG(1000000, 300, interlaced));
        // Under 100 bytes, yet the header claims 1000000 x 300 RGBA, about 1.2 GB of pixels.
        ASSERT_LT(FileBytes(path).size(), 100u);
        const std::string text = "libpng error: Not enough image data\n";
        // First with the address space cut to 256 MiB, where an allocation sized by the header
        // would fail differently, then without the cap; both must report the short data.
        EXPECT_EXIT(
            {
                CapAddressSpace(std::size_t(256) << 20);
                ReadRowsAndExit(path);
            },
            testing::ExitedWithCode(1), Exactly(text));
        ExpectReadFails(path, text);
    }
}

// An interlaced image is held whole before its first row goes out: past the address space
// at hand that is the reader's own failure, in the three-line form.
TEST(PNGDeathTest, InterlacedImageBeyondMemoryEndsTheRunNamingItsSize) {
    // 1000000 x 1000000 RGBA is 4e12 bytes, far past the 256 MiB cap set in the child.
    const std::string path = WriteFile("beyond.png", ClaimingPNG(1000000, 1000000, true));
    EXPECT_EXIT(
        {
            CapAddressSpace(std::size_t(256) << 20);
            ReadRowsAndExit(path);
        },
        testing::ExitedWithCode(1),
        ExactlyAfterAllocationNote(
            ErrorLines("Tessik/PNG.h", 133, "Quorvel::PNGReader<8>::nextRow",
                       "Image too large to hold in memory: 1000000 x 1000000")));
}
