// Uncompressed 24-bit Windows bitmaps with the 40-byte information header and the pixel
// data right behind it, read with plain stream calls. Lines are stored bottom-up as
// B, G, R and padded to a multiple of 4 bytes, so the reader starts at the end of the
// pixel data and walks back one line per row; the padding never reaches the caller.
#include "Tessik/Image.h"

// Image.h includes this file after declaring the reader interface; the guard comes after
// that include so either header may be included first.
#ifndef TESSIK_BMP_H
#define TESSIK_BMP_H

#include "Tessik/Platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace Quorvel {

struct BMPReader : public ImageReader<8> {
    unsigned int rowCount;
    std::FILE* file;
    std::int32_t width;
    std::int64_t lineLength;

    BMPReader(std::string fileName, unsigned int& width, unsigned int& height,
              unsigned int& channels)
        : rowCount(0), file(nullptr), width(0), lineLength(0) {
        file = Platform::OpenForReading(fileName.c_str());
        if (!file)
            ReaderFailure("[ERROR] BMPInitRead: Failed to open: %s\n", fileName.c_str());

        // Bytes that the file does not have read as zero.
        unsigned char header[54] = {};
        if (std::fread(header, 1, sizeof header, file) != sizeof header)
            std::clearerr(file);
        const auto u16 = [&](int at) { return std::uint32_t(header[at] | header[at + 1] << 8); };
        const auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };

        if (u16(0) != 0x4D42 || u32(10) != 54)
            ReaderFailure("[ERROR] BMPReader::BMPReader: Bad bitmap file header\n");
        const std::int32_t fileWidth = static_cast<std::int32_t>(u32(18));
        const std::int32_t fileHeight = static_cast<std::int32_t>(u32(22));
        if (u32(14) != 40 || fileWidth <= 0 || fileHeight <= 0 || u16(26) != 1 || u16(28) != 24 ||
            u32(30) != 0)
            ReaderFailure("[ERROR] BMPInitReadColor: Bad bitmap file info\n");

        this->width = fileWidth;
        width = static_cast<unsigned int>(fileWidth);
        height = static_cast<unsigned int>(fileHeight);
        channels = 3;
        lineLength = (3 * static_cast<std::int64_t>(fileWidth) + 3) / 4 * 4;
        // Unsigned 64 bits hold the product exactly: it can reach about 1.4e19.
        const std::uint64_t dataBytes =
            static_cast<std::uint64_t>(lineLength) * static_cast<std::uint64_t>(fileHeight);
        if (dataBytes != u32(34))
            ReaderFailure("[ERROR] BMPReader::BMPReader: Bad bitmap image size\n");
        std::fseek(file, 54, SEEK_SET);
        std::fseek(file, static_cast<long>(dataBytes), SEEK_CUR);
    }

    ~BMPReader() override { std::fclose(file); }

    // A file that ends before its last line fails here on the first row: the top row is
    // stored last.
    unsigned int nextRow(unsigned char* row) override {
        const std::size_t pixelBytes = 3 * static_cast<std::size_t>(width);
        if (std::fseek(file, static_cast<long>(-lineLength), SEEK_CUR) != 0 ||
            std::fread(row, 1, pixelBytes, file) != pixelBytes ||
            std::fseek(file, -static_cast<long>(pixelBytes), SEEK_CUR) != 0 || std::ferror(file))
            ReaderFailure("[ERROR] BMPReader::nextRow: Error reading bitmap row\n");
        for (std::size_t x = 0; x < pixelBytes; x += 3)
            std::swap(row[x], row[x + 2]);
        return rowCount++;
    }
};

} // namespace Quorvel

#endif
