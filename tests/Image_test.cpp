/*
 * Tests the Image.h entry points: which reader GetImageReader picks from a file name, the RGB
 * buffer ReadColor builds, and the mask, gray and colour grids made from that buffer, including
 * images with no pixels. Each case writes its file into the scratch folder just before use: PNG
 * and JPEG through the real encoders, PBM as plain text, and BMP copied from a fixture. The death
 * tests run each failing read in a child and match its whole standard error. That text names the
 * source line and function of the reader's diagnostic, so those numbers must change whenever
 * Image.h moves them.
 */
#include "Tessik/Image.h"

#include "tests/ImageTestSupport.h"
#include "tests/ImageWriters.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sys/wait.h>

using namespace Quorvel;
using namespace ImageTestSupport;

namespace {

// Always 8 bits deep. The height comes from the byte count, so 3 bytes of gray at width 3 give one
// row and 8 bytes of RGBA at width 2 give one. Bytes past the last whole row are dropped by the
// integer division.
std::string PNGFile(const std::string& name, int colorType, unsigned int width,
                    std::vector<unsigned char> rows) {
    ImageWriters::PNGImage image;
    image.colorType = colorType;
    image.width = width;
    image.rows = std::move(rows);
    image.height = unsigned(image.rows.size() / ImageWriters::PNGRowBytes(image));
    const std::string path = ScratchFolder() + name;
    ImageWriters::WritePNG(path, image);
    return path;
}

} // namespace

// Only 'A' to 'Z' change. Their neighbours '@' and '[', bytes from 0x80 up (UTF-8 'É' among them)
// and an embedded NUL pass through unchanged, and the NUL does not cut the string.
TEST(Image, ToLowerAsciiRaisesOnlyAToZ) {
    EXPECT_EQ(ToLowerAscii("PhoTo.JPG"), "photo.jpg");
    EXPECT_EQ(ToLowerAscii("@AZ[`az{"), "@az[`az{");
    EXPECT_EQ(ToLowerAscii("\xC3\x89T\xC9\xFF"), "\xC3\x89t\xC9\xFF");
    EXPECT_EQ(ToLowerAscii(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Image, ReaderIsChosenByTheLastExtensionLowerCased) {
    // Gives dir.old a real folder, so that case turns on the name alone and not on a missing
    // directory.
    std::filesystem::create_directories(ScratchFolder() + "dir.old");
    ImageWriters::JPEGImage jpeg;
    jpeg.width = jpeg.height = 8;
    jpeg.pixels = ImageWriters::Pattern(8, 8, 3);
    enum Kind { None, PNG, JPEG, BMP, PBM };
    struct Case {
        std::string name;
        Kind kind;
    };
    const Case cases[] = {
        {"photo.JPG", JPEG},
        {"photo.Jpeg", JPEG},
        {"photo.jpg", JPEG},
        {"a.b.png", PNG},
        {"IMAGE.PnG", PNG},
        {"x.BMP", BMP},
        {"pbm", PBM},
        {"y.PBM", PBM},
        {"image.png.bak", None},
        {"image.", None},
        {"image", None},
        {"dir.old/picture", None},
        {"photo.jp\xC3\x89", None},
        {"photo.JPEG ", None},
        {"", None},
    };
    // Names as given, relative: a name without any '.' is its own extension.
    const std::filesystem::path folder = std::filesystem::current_path();
    // Working inside the scratch folder lets each relative name reach the reader exactly as
    // written. Only EXPECTs follow, so the restore at the end is always reached.
    std::filesystem::current_path(ScratchFolder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.name;
        if (c.kind == PNG)
            PNGFile(c.name, PNG_COLOR_TYPE_GRAY, 1, {7});
        if (c.kind == JPEG)
            ImageWriters::WriteJPEG(path, jpeg);
        if (c.kind == BMP)
            std::filesystem::copy_file(Fixture("magick-3x2.bmp"), path);
        if (c.kind == PBM)
            WriteFile(c.name, "P1 1 1 1");
        // 77 is a sentinel: when no reader is made, the outputs must stay untouched, as row 0 of
        // sizes checks.
        unsigned int width = 77, height = 77, channels = 77;
        const std::unique_ptr<ImageReader<8>> reader(GetImageReader(path, width, height, channels));
        ImageReader<8>* const r = reader.get();
        EXPECT_EQ(r == nullptr, c.kind == None);
        EXPECT_EQ(dynamic_cast<PNGReader<8>*>(r) != nullptr, c.kind == PNG);
        EXPECT_EQ(dynamic_cast<JPEGReader*>(r) != nullptr, c.kind == JPEG);
        EXPECT_EQ(dynamic_cast<BMPReader*>(r) != nullptr, c.kind == BMP);
        EXPECT_EQ(dynamic_cast<PBMReader*>(r) != nullptr, c.kind == PBM);
        // Indexed by Kind. PNG is the 1x1 gray file, JPEG the 8x8 RGB one, BMP the 3x2 fixture and
        // PBM the 1x1 bitmap.
        const unsigned int sizes[][3] = {{77, 77, 77}, {1, 1, 1}, {8, 8, 3}, {3, 2, 3}, {1, 1, 1}};
        EXPECT_EQ(width, sizes[c.kind][0]);
        EXPECT_EQ(height, sizes[c.kind][1]);
        EXPECT_EQ(channels, sizes[c.kind][2]);
        // Readers are made to be read to the end before they go.
        std::vector<unsigned char> row(std::size_t(width) * channels);
        for (unsigned int y = 0; r && y < height; y++)
            r->nextRow(row.data());
    }
    std::filesystem::current_path(folder);
}

TEST(ImageDeathTest, NameWithoutAReaderEndsTheRunNamingTheFile) {
    // None of these files exists, yet the message is the extension one, so the name is judged
    // before any file is opened. The name is printed as given.
    for (const std::string name : {"notes.txt", "image.png.bak", "dir.old/picture"}) {
        SCOPED_TRACE(name);
        ExpectReadFails(name, ErrorLines("Tessik/Image.h", 90, "Quorvel::ImageReader<8>::ReadColor",
                                         "Unknown image file extension (expected png, jpeg, jpg, "
                                         "bmp or pbm): " +
                                             name));
    }
}

// libjpeg-turbo decodes no JPEG of more than four components, so no reader here yields five.
TEST(ImageDeathTest, OnlyOneThreeOrFourChannelsAreRead) {
    // Two pixels wide with four bytes gives one row of gray-alpha, a two-channel image.
    const std::string grayAlpha =
        PNGFile("gray-alpha.png", PNG_COLOR_TYPE_GRAY_ALPHA, 2, {1, 2, 3, 4});
    ImageWriters::JPEGImage twoComponents;
    twoComponents.width = twoComponents.height = 8;
    twoComponents.components = 2;
    // JCS_UNKNOWN makes libjpeg store the two components with no colour conversion, so the reader
    // reports 2 channels.
    twoComponents.inColorSpace = JCS_UNKNOWN;
    twoComponents.pixels = ImageWriters::Pattern(8, 8, 2);
    const std::string twoJPEG = ScratchFolder() + "two.jpg";
    ImageWriters::WriteJPEG(twoJPEG, twoComponents);
    for (const std::string& path : {grayAlpha, twoJPEG}) {
        SCOPED_TRACE(path);
        ExpectReadFails(path, ErrorLines("Tessik/Image.h", 67, "Quorvel::ImageReader<8>::ReadColor",
                                         "Requires one-, three-, or four-channel input: 2"));
    }
}

// By these cases, a pixel is in the mask when any of its RGB bytes is nonzero. Gray is the byte
// sum over 765, so (33, 74, 164) gives 271/765. Each colour cell is one byte over 255. A PBM '1'
// becomes 255 in every channel and a '0' becomes 0.
TEST(Image, PixelsBecomeMaskGrayAndColourCells) {
    struct Case {
        const char* name;
        std::string path;
        std::vector<unsigned char> rgb;
        std::vector<bool> mask;
        std::vector<double> gray;
        std::vector<std::array<double, 3>> colour;
    };
    const Case cases[] = {
        {"one channel",
         PNGFile("g.png", PNG_COLOR_TYPE_GRAY, 3, {128, 0, 255}),
         {128, 128, 128, 0, 0, 0, 255, 255, 255},
         {true, false, true},
         {128 / 255.0, 0.0, 1.0},
         {{128 / 255.0, 128 / 255.0, 128 / 255.0}, {0, 0, 0}, {1, 1, 1}}},
        {"three channels",
         PNGFile("c.png", PNG_COLOR_TYPE_RGB, 2, {0, 0, 1, 0, 0, 0}),
         {0, 0, 1, 0, 0, 0},
         {true, false},
         {1 / 765.0, 0.0},
         {{0, 0, 1 / 255.0}, {0, 0, 0}}},
        // The byte sum divided once by 765.0, each colour byte by 255.0: dividing each byte
        // first, averaging the colour cells or multiplying by a reciprocal all round
        // differently for this pixel.
        {"three channels, rounding order",
         PNGFile("r.png", PNG_COLOR_TYPE_RGB, 1, {33, 74, 164}),
         {33, 74, 164},
         {true},
         {271 / 765.0},
         {{33 / 255.0, 74 / 255.0, 164 / 255.0}}},
        // Transparency never reaches a grid: a transparent colour is inside the mask.
        {"four channels",
         PNGFile("a.png", PNG_COLOR_TYPE_RGB_ALPHA, 2, {10, 20, 30, 0, 0, 0, 0, 255}),
         {10, 20, 30, 0, 0, 0},
         {true, false},
         {60 / 765.0, 0.0},
         {{10 / 255.0, 20 / 255.0, 30 / 255.0}, {0, 0, 0}}},
        {"bitmap",
         WriteFile("b.pbm", "P1 2 2 1001"),
         {255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255},
         {true, false, false, true},
         {1.0, 0.0, 0.0, 1.0},
         {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RGB rgb = ReadRGB(c.path);
        EXPECT_EQ(rgb.bytes, c.rgb);
        // Each loader reads the file again on its own, so all three must agree with ReadColor's
        // size.
        const RegularGrid<2, bool> mask = ReadMaskGrid(c.path);
        const RegularGrid<2, double> gray = ReadGrayGrid(c.path);
        const RegularGrid<2, Point<double, 3, double>> colour = ReadColorGrid(c.path);
        for (const unsigned int* resolution :
             {mask.resolution, gray.resolution, colour.resolution}) {
            EXPECT_EQ(resolution[0], rgb.width);
            EXPECT_EQ(resolution[1], rgb.height);
        }
        // ASSERT, so a size mismatch stops the case before values is indexed past the expected
        // vectors.
        ASSERT_EQ(std::size_t(rgb.width) * rgb.height, c.mask.size());
        for (std::size_t i = 0; i < c.mask.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(mask.values[i], c.mask[i]);
            EXPECT_EQ(gray.values[i], c.gray[i]);
            for (unsigned int k = 0; k < 3; k++)
                EXPECT_EQ(colour.values[i][k], c.colour[i][k]);
        }
    }
}

TEST(Image, GridCellsFollowTheImageRowByRow) {
    // A 3 x 2 bitmap whose only set pixel is (2, 1): cell 2 + 1 * 3.
    const std::string path = WriteFile("corner.pbm", "P1 3 2 000 001");
    const RegularGrid<2, double> gray = ReadGrayGrid(path);
    for (unsigned int y = 0; y < 2; y++)
        for (unsigned int x = 0; x < 3; x++)
            EXPECT_EQ(gray(x, y), x == 2 && y == 1 ? 1.0 : 0.0);
}

TEST(Image, EmptyImagesGiveGridsWithoutCells) {
    // Zero height, zero width in the binary form, and both zero. None of them carries pixel bytes.
    for (const std::string bytes : {"P1\n0 5\n", "P4\n7 0\n", "P1 0 0"}) {
        SCOPED_TRACE(bytes);
        const std::string path = WriteFile("empty.pbm", bytes);
        const RGB rgb = ReadRGB(path);
        const RegularGrid<2, bool> mask = ReadMaskGrid(path);
        const RegularGrid<2, double> gray = ReadGrayGrid(path);
        const RegularGrid<2, Point<double, 3, double>> colour = ReadColorGrid(path);
        // With no pixels the cell storage stays null, while the resolution still copies the
        // header, so a zero in one axis leaves the other at 5 or 7.
        EXPECT_EQ(mask.values, nullptr);
        EXPECT_EQ(gray.values, nullptr);
        EXPECT_EQ(colour.values, nullptr);
        EXPECT_EQ(gray.resolution[0], rgb.width);
        EXPECT_EQ(gray.resolution[1], rgb.height);
        EXPECT_EQ(colour.resolution[1], rgb.height);
        EXPECT_EQ(mask.resolution[0], rgb.width);
    }
}

TEST(ImageDeathTest, ImageTooLargeForMemoryEndsTheRunClearly) {
    // The P4 header claims 2147483647 squared pixels, about 1.4e19 RGB bytes, with no data behind
    // it. The reader must fail at the allocation before reading any row. AddressSanitizer may add
    // its own warning line first, which ExactlyAfterAllocationNote allows.
    const std::string text =
        ErrorLines("Tessik/Image.h", 104, "Quorvel::ImageReader<8>::ReadColor",
                   "Image too large to hold in memory: 2147483647 x 2147483647");
    EXPECT_EXIT(ReadAndExit(WriteFile("huge.pbm", "P4 2147483647 2147483647\n")),
                testing::ExitedWithCode(1), ExactlyAfterAllocationNote(text));
}

// The RGB buffer fits and the grid does not: a gray cell takes 8 bytes and a colour cell 24
// where a pixel's RGB bytes take 3.
TEST(ImageDeathTest, GridBeyondMemoryEndsTheRunNamingTheLoader) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's throwing new ends the process itself when memory runs out";
#endif
    // 8192 bits make 1024 bytes per row, times 1024 rows: 1 MiB, exactly the data given. The RGB
    // buffer of 8192*1024*3 = 24 MiB fits in the 48 MiB headroom. The gray grid's 64 MiB and the
    // colour grid's 192 MiB do not.
    const std::string path =
        WriteFile("8M.pbm", "P4 8192 1024\n" + std::string(std::size_t(1024) * 1024, '\x5A'));
    using Loader = void (*)(const std::string&);
    // Capture-free lambdas, so they convert to plain function pointers and pair with the function
    // name the diagnostic must show.
    const std::pair<const char*, Loader> loaders[] = {
        {"Quorvel::ReadGrayGrid", [](const std::string& p) { ReadGrayGrid(p); }},
        {"Quorvel::ReadColorGrid", [](const std::string& p) { ReadColorGrid(p); }},
    };
    for (const auto& [name, load] : loaders) {
        SCOPED_TRACE(name);
        // The cap is set inside the child's statement, so the test program itself keeps its full
        // address space.
        EXPECT_EXIT(
            {
                CapAddressSpace(std::size_t(48) << 20);
                load(path);
                std::exit(0);
            },
            testing::ExitedWithCode(1),
            ExactlyAfterAllocationNote(ErrorLines(
                "Tessik/Image.h", 135, name, "Image too large to hold in memory: 8192 x 1024")));
    }
}

// Inputs on which fuzzing once found a fault: each must end in a completed read or a
// reader's own failure, with no signal and no sanitizer report.
TEST(ImageDeathTest, FuzzFoundInputsEndCleanly) {
    // An empty regex accepts any standard error. Only the status matters: exit 0 or 1 passes,
    // while a signal, such as a sanitizer abort, fails.
    const std::filesystem::path folder = Fixture("fuzz-found");
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EXIT(
            ReadAndExit(entry.path().string()),
            [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) <= 1; }, "");
    }
}
