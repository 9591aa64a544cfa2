// Image files as grids: the row-by-row reader interface that the format readers implement,
// the choice of a reader by the lower-cased extension, and the loading of a file as one
// 8-bit RGB buffer and from it as a mask, gray or colour grid. Every failure ends the
// process inside a reader or here, so a caller either gets its whole image or the run is over.
#pragma once

#include "Tessik/Diagnostics.h"
#include "Tessik/RegularGrid.h"
#include "Tessik/ThreadPool.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace Quorvel {

template <unsigned int BitDepth> struct ImageReader;

template <> struct ImageReader<8> {
    // Writes the next row, top row first: width pixels of channels bytes each, nothing past.
    virtual unsigned int nextRow(unsigned char* row) = 0;
    virtual ~ImageReader() {}

    // The caller owns the width x height x 3 bytes (R, G, B) and releases them with delete[].
    static unsigned char* ReadColor(std::string fileName, unsigned int& width,
                                    unsigned int& height);
};

// The readers' one-line fatal messages: written with formatted output, then the run ends.
[[noreturn]] [[gnu::format(printf, 1, 2)]] inline void ReaderFailure(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    EndProcess(FatalExitStatus);
}

[[noreturn]] inline void ReportImageTooLarge(const char* fileName, int line,
                                             const char* functionName, unsigned int width,
                                             unsigned int height) {
    ReportError(fileName, line, functionName, "Image too large to hold in memory: ", width, " x ",
                height);
}

} // namespace Quorvel

// The readers need the interface above; the reader choice below needs the readers.
#include "Tessik/BMP.h"
#include "Tessik/JPEG.h"
#include "Tessik/PBM.h"
#include "Tessik/PNG.h"

namespace Quorvel {

// Bytes outside 'A' to 'Z' stay as they are: no locale is consulted.
inline std::string ToLowerAscii(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return lower;
}

// The extension is everything after the last '.', directory part included, or the whole
// name when it has no '.'. Null when no reader takes it; nothing is opened then.
inline ImageReader<8>* GetImageReader(std::string fileName, unsigned int& width,
                                      unsigned int& height, unsigned int& channels) {
    const std::string::size_type dot = fileName.rfind('.');
    const std::string extension =
        ToLowerAscii(dot == std::string::npos ? fileName : fileName.substr(dot + 1));
    if (extension == "png")
        return new PNGReader<8>(fileName, width, height, channels);
    if (extension == "jpeg" || extension == "jpg")
        return new JPEGReader(fileName, width, height, channels);
    if (extension == "bmp")
        return new BMPReader(fileName, width, height, channels);
    if (extension == "pbm")
        return new PBMReader(fileName, width, height, channels);
    return nullptr;
}

inline unsigned char* ImageReader<8>::ReadColor(std::string fileName, unsigned int& width,
                                                unsigned int& height) {
    unsigned int channels = 0;
    const std::unique_ptr<ImageReader<8>> reader(GetImageReader(fileName, width, height, channels));
    if (!reader)
        ReportError("Tessik/Image.h", 90, "Quorvel::ImageReader<8>::ReadColor",
                    "Unknown image file extension (expected png, jpeg, jpg, bmp or pbm): ",
                    fileName.c_str());
    if (channels != 1 && channels != 3 && channels != 4)
        ReportError("Tessik/Image.h", 67, "Quorvel::ImageReader<8>::ReadColor",
                    "Requires one-, three-, or four-channel input: ", channels);

    // Not zeroed: a file that claims more rows than it holds touches only those it delivers.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    std::unique_ptr<unsigned char[]> rgb(
        pixels > SIZE_MAX / 3 ? nullptr : new (std::nothrow) unsigned char[pixels * 3]);
    const std::unique_ptr<unsigned char[]> row(
        new (std::nothrow) unsigned char[static_cast<std::size_t>(width) * channels]);
    if (!rgb || !row)
        ReportImageTooLarge("Tessik/Image.h", 104, "Quorvel::ImageReader<8>::ReadColor", width,
                            height);

    for (unsigned int y = 0; y < height; y++) {
        reader->nextRow(row.get());
        unsigned char* out = rgb.get() + static_cast<std::size_t>(y) * width * 3;
        if (channels == 3) {
            std::copy(row.get(), row.get() + static_cast<std::size_t>(width) * 3, out);
        } else {
            for (std::size_t x = 0; x < width; x++) {
                const unsigned char* in = row.get() + x * channels;
                // One channel is gray for all three; a fourth channel is dropped.
                out[3 * x] = in[0];
                out[3 * x + 1] = in[channels == 1 ? 0 : 1];
                out[3 * x + 2] = in[channels == 1 ? 0 : 2];
            }
        }
    }
    return rgb.release();
}

// Decodes the file anew (row by row, on this thread) and turns each pixel's R, G, B bytes into
// one cell; every cell depends only on its own pixel, so the cells are filled on all threads.
template <typename T, typename CellFromRGB>
RegularGrid<2, T> LoadImageGrid(const std::string& fileName, const char* loaderName,
                                CellFromRGB cellFromRGB) {
    unsigned int width = 0, height = 0;
    const std::unique_ptr<unsigned char[]> rgb(ImageReader<8>::ReadColor(fileName, width, height));
    RegularGrid<2, T> grid;
    try {
        grid = RegularGrid<2, T>(width, height);
    } catch (const std::bad_alloc&) {
        ReportImageTooLarge("Tessik/Image.h", 135, loaderName, width, height);
    }
    const unsigned char* const bytes = rgb.get();
    ThreadPool::ParallelFor(
        0, grid.cellCount(),
        [&grid, bytes, &cellFromRGB](std::uint64_t i) {
            grid.values[i] = cellFromRGB(bytes + 3 * i);
        },
        ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
        ThreadPool::ScheduleType::Dynamic, 128);
    return grid;
}

// True unless all three of R, G, B are 0; a fourth channel never reaches the mask.
inline RegularGrid<2, bool> ReadMaskGrid(std::string fileName) {
    return LoadImageGrid<bool>(fileName, "Quorvel::ReadMaskGrid", [](const unsigned char* p) {
        return p[0] != 0 || p[1] != 0 || p[2] != 0;
    });
}

// (R + G + B) / 765.0: the byte sum is exact, so only the division rounds.
inline RegularGrid<2, double> ReadGrayGrid(std::string fileName) {
    return LoadImageGrid<double>(fileName, "Quorvel::ReadGrayGrid", [](const unsigned char* p) {
        double sum = static_cast<double>(p[0]);
        sum += static_cast<double>(p[1]);
        sum += static_cast<double>(p[2]);
        return sum / 765.0;
    });
}

inline RegularGrid<2, Point<double, 3, double>> ReadColorGrid(std::string fileName) {
    return LoadImageGrid<Point<double, 3, double>>(
        fileName, "Quorvel::ReadColorGrid", [](const unsigned char* p) {
            return Point<double, 3, double>(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0);
        });
}

} // namespace Quorvel
