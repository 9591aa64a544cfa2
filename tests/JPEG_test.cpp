/*
 * Checks JPEGReader against libjpeg's own decoding. Each file is written by the real compressor,
 * read row by row through GetImageReader and compared byte for byte with DecodeJPEG's output.
 * Grayscale, RGB, progressive, CMYK and cut-off files are all covered. The death tests match the
 * library's message followed by the reader's one-line error, or only that line when the file
 * cannot be opened.
 */
#include "Tessik/JPEG.h"

#include "tests/ImageTestSupport.h"
#include "tests/ImageWriters.h"

#include <gtest/gtest.h>

using namespace Quorvel;
using namespace ImageTestSupport;
using ImageWriters::JPEGImage;

namespace {

// The pattern is made for the same component count, so pixels holds exactly the
// width*height*components bytes WriteJPEG reads.
JPEGImage Image(unsigned int width, unsigned int height, int components, J_COLOR_SPACE space) {
    JPEGImage image;
    image.width = width;
    image.height = height;
    image.components = components;
    image.inColorSpace = space;
    image.pixels = ImageWriters::Pattern(width, height, components);
    return image;
}

// Rows through the reader must be libjpeg's own decoding of the same file, byte for byte.
void ExpectRowsAsLibjpegDecodes(const std::string& path, unsigned int channelsWanted) {
    const ImageWriters::DecodedImage direct = ImageWriters::DecodeJPEG(path);
    unsigned int width = 0, height = 0, channels = 0;
    std::unique_ptr<ImageReader<8>> reader(GetImageReader(path, width, height, channels));
    ASSERT_EQ(channels, channelsWanted);
    ASSERT_EQ(width, direct.width);
    ASSERT_EQ(height, direct.height);
    // Four 0xEE guard bytes sit past the row. They must survive every nextRow, showing the reader
    // writes one row and no more.
    std::vector<unsigned char> rows, row(std::size_t(width) * channels + 4, 0xEE);
    for (unsigned int y = 0; y < height; y++) {
        // nextRow must return the index of the row it just filled, counting from 0.
        EXPECT_EQ(reader->nextRow(row.data()), y);
        rows.insert(rows.end(), row.begin(), row.end() - 4);
        EXPECT_EQ(std::vector<unsigned char>(row.end() - 4, row.end()),
                  std::vector<unsigned char>(4, 0xEE));
    }
    EXPECT_EQ(rows, direct.pixels);
}

} // namespace

TEST(JPEG, RowsAreLibjpegsDefaultDecoding) {
    struct Case {
        const char* name;
        int components;
        J_COLOR_SPACE space;
        bool progressive;
        unsigned int channels;
    };
    // CMYK stays four channels: libjpeg's default output converts it to nothing else.
    const Case cases[] = {
        {"gray.jpg", 1, JCS_GRAYSCALE, false, 1},
        {"rgb.jpg", 3, JCS_RGB, false, 3},
        {"progressive.jpeg", 3, JCS_RGB, true, 3},
        {"cmyk.jpg", 4, JCS_CMYK, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 21 x 13 is no multiple of 8 or 16, so the partial blocks at the right and bottom edges
        // are decoded too.
        JPEGImage image = Image(21, 13, c.components, c.space);
        image.progressive = c.progressive;
        const std::string path = ScratchFolder() + c.name;
        ImageWriters::WriteJPEG(path, image);
        ExpectRowsAsLibjpegDecodes(path, c.channels);
    }
}

// libjpeg completes a cut-off file with one warning; the reader goes on with it.
TEST(JPEG, TruncatedFileIsCompletedWithTheLibraryWarning) {
    const std::string whole = ScratchFolder() + "whole.jpg";
    ImageWriters::WriteJPEG(whole, Image(64, 48, 3, JCS_RGB));
    const std::string bytes = FileBytes(whole);
    // Half the bytes cut off part of the scan data, so libjpeg pads the remaining rows.
    const std::string path = WriteFile("cut.jpg", bytes.substr(0, bytes.size() / 2));
    testing::internal::CaptureStderr();
    ExpectRowsAsLibjpegDecodes(path, 3);
    // Two warnings because the file is decoded twice, once by DecodeJPEG and once by the reader,
    // and stderr is captured across both.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Premature end of JPEG file\nPremature end of JPEG file\n");
}

TEST(JPEGDeathTest, LibraryErrorsPrintTheLibraryMessageThenTheReaderLine) {
    const std::string good = ScratchFolder() + "good.jpg";
    ImageWriters::WriteJPEG(good, Image(16, 16, 3, JCS_RGB));
    const std::string bytes = FileBytes(good);
    // Tables and no frame: all markers up to the first start of frame, then the end marker.
    const std::string tablesOnly = bytes.substr(0, bytes.find("\xFF\xC0")) + "\xFF\xD9";
    // A second start of frame behind the image data is met only after the constructor.
    const std::string secondFrame =
        bytes.substr(0, bytes.size() - 2) + bytes.substr(bytes.find("\xFF\xC0"));
    // The reader's line as printed, spelling included, since the match is exact.
    const std::string line = "[ERROR] JPEGReader: JPEG error occured\n";
    struct Case {
        std::string name, bytes, text;
    };
    const Case cases[] = {
        {"text.jpg", "P1\n3 2\n010101\n", "Not a JPEG file: starts with 0x50 0x31\n" + line},
        {"empty.jpg", "", "Empty input file\n" + line},
        {"tables.jpg", tablesOnly, "JPEG datastream contains no image\n" + line},
        {"second-frame.jpg", secondFrame, "Invalid JPEG file structure: two SOF markers\n" + line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectReadFails(WriteFile(c.name, c.bytes), c.text);
    }
}

TEST(JPEGDeathTest, MissingFileNamesThePathAsGiven) {
    const std::string path = ScratchFolder() + "missing.jpeg";
    // Opening fails before libjpeg is involved, so only the reader's line appears, with the path
    // exactly as passed.
    ExpectReadFails(path, "[ERROR] JPEGReader: Failed to open: " + path + "\n");
}
