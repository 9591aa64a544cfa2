// PNG files through libpng 1.6, one decoded row per call. Only 8 bits per channel are
// taken; palette images come out as RGB, or RGBA when the palette has transparency.
// An interlaced image has no complete row before its last pass, so it alone is decoded
// whole on the first row request. libpng's errors end the process: no jump buffer is set.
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
    // Interlaced files only: the decoded image, filled on the first row request.
    std::unique_ptr<unsigned char[]> image;
    int passes;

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
        : png(nullptr), info(nullptr), endInfo(nullptr), file(nullptr), rowCount(0), passes(1) {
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

        // Must be asked for before the row layout is fixed by png_read_update_info.
        if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
            passes = png_set_interlace_handling(png);
        const bool palette = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
        if (palette) {
            png_set_palette_to_rgb(png);
            // A notice, not a result: standard output carries only results.
            std::fprintf(stderr, "Expanding PNG color pallette\n");
        }
        if (palette || passes > 1) {
            png_read_update_info(png, info);
            channels = png_get_channels(png, info);
        }
    }

    ~PNGReader() override {
        png_destroy_read_struct(&png, &info, &endInfo);
        std::fclose(file);
    }

    unsigned int nextRow(unsigned char* row) override {
        if (passes == 1) {
            png_read_row(png, row, nullptr);
            return rowCount++;
        }
        const std::size_t rowBytes = png_get_rowbytes(png, info);
        if (!image)
            decodeInterlaced(rowBytes);
        std::memcpy(row, image.get() + rowCount * rowBytes, rowBytes);
        return rowCount++;
    }

    // Every pass visits every row; each pass writes only its own pixels, so after the last
    // one every byte of the image has been written exactly once.
    void decodeInterlaced(std::size_t rowBytes) {
        const unsigned int height = png_get_image_height(png, info);
        const std::uint64_t bytes = static_cast<std::uint64_t>(rowBytes) * height;
        image.reset(bytes > SIZE_MAX ? nullptr : new (std::nothrow) unsigned char[bytes]());
        if (!image)
            ReportImageTooLarge("PNGReader::nextRow", png_get_image_width(png, info), height);
        for (int pass = 0; pass < passes; pass++)
            for (unsigned int y = 0; y < height; y++)
                png_read_row(png, image.get() + y * rowBytes, nullptr);
    }
};

} // namespace Quorvel

#endif
