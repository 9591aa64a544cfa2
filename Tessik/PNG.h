// PNG files through libpng 1.6, one decoded row per call. Only 8 bits per channel are
// taken; palette images come out as RGB, or RGBA when the palette has transparency.
// An interlaced image has no complete row before its last pass, so it alone is decoded
// whole on the first row request, one reduced image per pass, each allocated as its pass
// begins: memory follows the data that arrives. libpng's errors end the process.
#include "Tessik/Image.h"

// Image.h includes this file after declaring the reader interface; the guard comes after
// that include so either header may be included first.
#ifndef TESSIK_PNG_H
#define TESSIK_PNG_H

#include "Tessik/Platform.h"

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace Quorvel {

template <unsigned int BitDepth> struct PNGReader;

template <> struct PNGReader<8> : public ImageReader<8> {
    png_structp png;
    png_infop info;
    png_infop endInfo;
    std::FILE* file;
    unsigned int rowCount;
    bool interlaced;
    // An interlaced file's seven passes as libpng delivers them, each a reduced image,
    // filled on the first row request; an empty pass has none.
    std::unique_ptr<unsigned char[]> passImages[7];

    // The library's default handlers, except that an error ends the process with the
    // failure status instead of aborting for want of a jump buffer.
    static void Error(png_structp, png_const_charp message) {
        ReaderFailure("libpng error: %s\n", message);
    }
    static void Warning(png_structp, png_const_charp message) {
        std::fprintf(stderr, "libpng warning: %s\n", message);
    }

    PNGReader(std::string fileName, unsigned int& width, unsigned int& height,
              unsigned int& channels)
        : png(nullptr), info(nullptr), endInfo(nullptr), file(nullptr), rowCount(0),
          interlaced(false) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Error, Warning);
        if (!png)
            ReportError("Tessik/PNG.h", 35, "Quorvel::PNGReader<8>::PNGReader",
                        "failed to create png pointer");
        info = png_create_info_struct(png);
        if (!info)
            ReportError("Tessik/PNG.h", 37, "Quorvel::PNGReader<8>::PNGReader",
                        "failed to create info pointer");
        endInfo = png_create_info_struct(png);
        if (!endInfo)
            ReportError("Tessik/PNG.h", 40, "Quorvel::PNGReader<8>::PNGReader",
                        "failed to create end pointer");

        file = Platform::OpenForReading(fileName.c_str());
        if (!file)
            ReaderFailure("[ERROR] PNGReader: Failed to open file for reading: %s\n",
                          fileName.c_str());
        png_init_io(png, file);
        png_read_info(png, info);

        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        channels = png_get_channels(png, info);
        const int bitDepth = png_get_bit_depth(png, info);
        if (bitDepth != 8)
            ReportError("Tessik/PNG.h", 58, "Quorvel::PNGReader<8>::PNGReader", "expected ", 8u,
                        " bits per channel: ", bitDepth);

        interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
        const bool palette = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
        if (palette) {
            png_set_palette_to_rgb(png);
            // A notice, not a result: standard output carries only results.
            std::fprintf(stderr, "Expanding PNG color pallette\n");
        }
        if (palette) {
            png_read_update_info(png, info);
            channels = png_get_channels(png, info);
        }
    }

    ~PNGReader() override {
        png_destroy_read_struct(&png, &info, &endInfo);
        std::fclose(file);
    }

    unsigned int nextRow(unsigned char* row) override {
        if (!interlaced) {
            png_read_row(png, row, nullptr);
            return rowCount++;
        }
        const unsigned int width = png_get_image_width(png, info);
        const std::size_t pixelBytes = png_get_channels(png, info);
        if (rowCount == 0)
            decodeInterlaced(width, pixelBytes);
        for (int pass = 0; pass < 7; pass++) {
            if (!passImages[pass] || !PNG_ROW_IN_INTERLACE_PASS(rowCount, pass))
                continue;
            const std::size_t columns = PNG_PASS_COLS(width, pass);
            const unsigned char* in = passImages[pass].get() +
                                      (rowCount >> PNG_PASS_ROW_SHIFT(pass)) * columns * pixelBytes;
            for (std::size_t i = 0; i < columns; i++) {
                const std::size_t x = PNG_COL_FROM_PASS_COL(i, pass);
                std::memcpy(row + x * pixelBytes, in + i * pixelBytes, pixelBytes);
            }
        }
        return rowCount++;
    }

    // Without libpng's interlace handling each pass comes as a reduced image of its own,
    // and passes without pixels are skipped. libpng copies a whole image row's bytes out
    // even for a pass row, hence the full-width row in between. Nothing is zeroed: the
    // passes together write every pixel once, and a file that ends early ends the run
    // inside png_read_row.
    void decodeInterlaced(unsigned int width, std::size_t pixelBytes) {
        const unsigned int height = png_get_image_height(png, info);
        const auto allocate = [&](std::uint64_t bytes) {
            unsigned char* buffer =
                bytes > SIZE_MAX ? nullptr : new (std::nothrow) unsigned char[bytes];
            if (!buffer)
                ReportImageTooLarge("Tessik/PNG.h", 133, "Quorvel::PNGReader<8>::nextRow", width,
                                    height);
            return std::unique_ptr<unsigned char[]>(buffer);
        };
        const std::unique_ptr<unsigned char[]> fullRow = allocate(png_get_rowbytes(png, info));
        for (int pass = 0; pass < 7; pass++) {
            const std::uint64_t columns = PNG_PASS_COLS(width, pass);
            const unsigned int rows = PNG_PASS_ROWS(height, pass);
            if (columns == 0 || rows == 0)
                continue;
            const std::uint64_t rowBytes = columns * pixelBytes;
            passImages[pass] = allocate(rowBytes * rows);
            for (unsigned int y = 0; y < rows; y++) {
                png_read_row(png, fullRow.get(), nullptr);
                std::memcpy(passImages[pass].get() + y * rowBytes, fullRow.get(), rowBytes);
            }
        }
    }
};

} // namespace Quorvel

#endif
