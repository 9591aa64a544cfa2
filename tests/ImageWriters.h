// Real encoders for the reader tests and the fuzzing seeds: PNG files through libpng's
// writer and JPEG files through libjpeg's compressor, and libjpeg's own decoding of a file,
// which is what the JPEG reader must deliver. Writer failures end the test program.
#pragma once

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace ImageWriters {

struct PNGImage {
    unsigned int width = 0, height = 0;
    int colorType = PNG_COLOR_TYPE_GRAY;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<unsigned char> paletteAlpha; // the tRNS entries of a palette image
    std::vector<unsigned char> rows;         // height rows as stored, packed, big-endian
};

// Whole bytes per stored row: width times channels times bitDepth bits, rounded up. Gray and
// palette count one channel, so a 3-pixel 2-bit gray row takes (3*1*2+7)/8 = 1 byte and a 2-pixel
// 8-bit RGBA row takes 8.
inline std::size_t PNGRowBytes(const PNGImage& image) {
    int channels = 1;
    if (image.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        channels = 2;
    if (image.colorType == PNG_COLOR_TYPE_RGB)
        channels = 3;
    if (image.colorType == PNG_COLOR_TYPE_RGB_ALPHA)
        channels = 4;
    return (static_cast<std::size_t>(image.width) * channels * image.bitDepth + 7) / 8;
}

// The caller never returns from here. A writer that cannot produce its file stops the test program
// with EXIT_FAILURE, after naming what failed.
[[noreturn]] inline void WriterFailure(const std::string& what) {
    std::fprintf(stderr, "test image writer failed: %s\n", what.c_str());
    std::exit(EXIT_FAILURE);
}

inline void WritePNG(const std::string& path, const PNGImage& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        WriterFailure("cannot create " + path);
    // With null error handlers libpng keeps its defaults, which on an error jump back to the
    // setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!png || !info)
        WriterFailure("libpng write structures");
    // setjmp returns nonzero only when libpng jumps back on a later error. The process then ends,
    // so the structures and the file are left as they are.
    if (setjmp(png_jmpbuf(png)))
        WriterFailure("libpng writing " + path);
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PLTE and tRNS are set only when given, so gray and RGB images carry neither chunk. Both must
    // be set before png_write_info, which writes them out with the header.
    if (!image.palette.empty())
        png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    if (!image.paletteAlpha.empty())
        png_set_tRNS(png, info, image.paletteAlpha.data(),
                     static_cast<int>(image.paletteAlpha.size()), nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> rowPointers(image.height);
    const std::size_t rowBytes = PNGRowBytes(image);
    // Copied because libpng takes non-const row pointers while image is const.
    std::vector<unsigned char> rows = image.rows;
    // Row y starts y*rowBytes into the copy, so rows must hold height full rows. png_write_image
    // turns on interlace handling itself and writes every Adam7 pass from these full rows.
    for (unsigned int y = 0; y < image.height; y++)
        rowPointers[y] = rows.data() + y * rowBytes;
    png_write_image(png, rowPointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// pixels must hold width*height*components bytes in the order inColorSpace names.
struct JPEGImage {
    unsigned int width = 0, height = 0;
    int components = 3;
    J_COLOR_SPACE inColorSpace = JCS_RGB;
    std::vector<unsigned char> pixels; // interleaved, top row first
    int quality = 90;
    bool progressive = false;
};

inline void WriteJPEG(const std::string& path, const JPEGImage& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        WriterFailure("cannot create " + path);
    // jpeg_std_error's exit handler prints the library message and exits the process, so a
    // compression error never returns here.
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    jpeg_stdio_dest(&compressor, file);
    compressor.image_width = image.width;
    compressor.image_height = image.height;
    compressor.input_components = image.components;
    compressor.in_color_space = image.inColorSpace;
    // jpeg_set_defaults picks the file's colour space from in_color_space, so it must follow the
    // four fields above. Quality, with baseline tables forced, and progression then override its
    // defaults.
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, image.quality, TRUE);
    if (image.progressive)
        jpeg_simple_progression(&compressor);
    jpeg_start_compress(&compressor, TRUE);
    std::vector<unsigned char> pixels = image.pixels;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.components;
    // One scanline per call, and next_scanline counts the rows already taken. For a 21-pixel RGB
    // image, row y starts at y*63.
    while (compressor.next_scanline < compressor.image_height) {
        JSAMPROW row = pixels.data() + compressor.next_scanline * rowBytes;
        jpeg_write_scanlines(&compressor, &row, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    std::fclose(file);
}

struct DecodedImage {
    unsigned int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
};

// libjpeg's defaults throughout, as the reader uses them.
inline DecodedImage DecodeJPEG(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        WriterFailure("cannot open " + path);
    jpeg_decompress_struct decompressor;
    jpeg_error_mgr errors;
    decompressor.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decompressor);
    jpeg_stdio_src(&decompressor, file);
    // No output option is changed between header and start, so output_components is libjpeg's
    // default: 1 for grayscale, 3 for YCbCr or RGB, 4 for CMYK or YCCK.
    jpeg_read_header(&decompressor, TRUE);
    jpeg_start_decompress(&decompressor);
    DecodedImage decoded;
    decoded.width = decompressor.output_width;
    decoded.height = decompressor.output_height;
    decoded.channels = static_cast<unsigned int>(decompressor.output_components);
    const std::size_t rowBytes = static_cast<std::size_t>(decoded.width) * decoded.channels;
    decoded.pixels.resize(rowBytes * decoded.height);
    // output_scanline counts rows delivered, so each call fills the next row. On a cut-off file
    // libjpeg warns and pads the missing rows instead of stopping.
    while (decompressor.output_scanline < decompressor.output_height) {
        JSAMPROW row = decoded.pixels.data() + decompressor.output_scanline * rowBytes;
        jpeg_read_scanlines(&decompressor, &row, 1);
    }
    jpeg_finish_decompress(&decompressor);
    jpeg_destroy_decompress(&decompressor);
    std::fclose(file);
    return decoded;
}

// A smooth pattern with edges, so that the encoders have real work to do.
inline std::vector<unsigned char> Pattern(unsigned int width, unsigned int height,
                                          unsigned int channels) {
    // Each byte is (x*37 + y*11 + c*85), plus 90 right of the middle, kept to its low 8 bits. For
    // width 8, pixel (5, 1), channel 2 gives 185+11+170+90 = 456, which becomes 200.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * channels);
    for (unsigned int y = 0; y < height; y++)
        for (unsigned int x = 0; x < width; x++)
            for (unsigned int c = 0; c < channels; c++)
                pixels[(static_cast<std::size_t>(y) * width + x) * channels + c] =
                    static_cast<unsigned char>((x * 37 + y * 11 + c * 85 + (x > width / 2) * 90) &
                                               0xFF);
    return pixels;
}

} // namespace ImageWriters
