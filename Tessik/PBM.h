// Portable bitmaps in their plain (P1, a '0' or '1' per pixel) and raw (P4, a bit per
// pixel, most significant first) forms, read with plain stream calls. A set pixel is
// delivered as 255 and a clear one as 0, one channel. In P4 the raster starts right after
// the single whitespace byte behind the height, so a first raster byte 0x20 is pixel data.
#include "Tessik/Image.h"

// Image.h includes this file after declaring the reader interface; the guard comes after
// that include so either header may be included first.
#ifndef TESSIK_PBM_H
#define TESSIK_PBM_H

#include "Tessik/Platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace Quorvel {

struct PBMReader : public ImageReader<8> {
    unsigned int rowCount;
    std::unique_ptr<unsigned char[]> rowBuffer;
    std::FILE* file;
    bool raw;
    unsigned int width;
    unsigned int bytesPerRow;

    // The C locale's whitespace, as formatted input skips it.
    static bool IsSpace(int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    static bool IsDigit(int c) { return c >= '0' && c <= '9'; }

    PBMReader(std::string fileName, unsigned int& width, unsigned int& height,
              unsigned int& channels)
        : rowCount(0), file(nullptr), raw(false), width(0), bytesPerRow(0) {
        file = Platform::OpenForReading(fileName.c_str());
        if (!file)
            ReportError("Tessik/PBM.h", 100, "Quorvel::PBMReader::PBMReader",
                        "PBMInitRead: Failed to open: ", fileName.c_str());

        char token[512];
        for (;;) {
            if (!readToken(token))
                ReportError("Tessik/PBM.h", 114, "Quorvel::PBMReader::PBMReader",
                            "Failed to read next string");
            if (token[0] != '#')
                break;
            skipRestOfLine();
        }
        if (token[0] != 'P')
            ReportError("Tessik/PBM.h", 123, "Quorvel::PBMReader::PBMReader",
                        "Failed to read magic number: ", token);
        if (token[1] != '1' && token[1] != '4')
            ReportError("Tessik/PBM.h", 126, "Quorvel::PBMReader::PBMReader",
                        "Failed to read magic number: ", token);
        raw = token[1] == '4';

        std::int64_t value = 0;
        skipWhitespaceAndComments();
        if (!readDecimal(value) || value < 0 || value > INT32_MAX)
            ReportError("Tessik/PBM.h", 133, "Quorvel::PBMReader::PBMReader",
                        "Failed to read width");
        this->width = static_cast<unsigned int>(value);
        skipWhitespaceAndComments();
        if (!readDecimal(value) || value < 0 || value > INT32_MAX)
            ReportError("Tessik/PBM.h", 144, "Quorvel::PBMReader::PBMReader",
                        "Failed to read height");
        const unsigned int fileHeight = static_cast<unsigned int>(value);

        if (raw) {
            const int c = std::getc(file);
            if (c != EOF && !IsSpace(c))
                std::ungetc(c, file);
        } else {
            skipWhitespace();
        }

        width = this->width;
        height = fileHeight;
        channels = 1;
        if (raw) {
            bytesPerRow = (this->width + 7) / 8;
            rowBuffer.reset(new (std::nothrow) unsigned char[bytesPerRow]);
            if (!rowBuffer)
                ReportImageTooLarge("Tessik/PBM.h", 89, "Quorvel::PBMReader::PBMReader",
                                    this->width, fileHeight);
        }
    }

    ~PBMReader() override { std::fclose(file); }

    unsigned int nextRow(unsigned char* row) override {
        if (raw) {
            if (std::fread(rowBuffer.get(), 1, bytesPerRow, file) != bytesPerRow)
                ReportError("Tessik/PBM.h", 99, "Quorvel::PBMReader::nextRow",
                            "File ends before row ", rowCount, " of the raw raster is complete");
            for (unsigned int x = 0; x < width; x++)
                row[x] = (rowBuffer[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
            return rowCount++;
        }
        for (unsigned int x = 0; x < width; x++) {
            int c = std::getc(file);
            while (IsSpace(c))
                c = std::getc(file);
            if (c == EOF)
                ReportError("Tessik/PBM.h", 179, "Quorvel::PBMReader::nextRow", "Failed to read ",
                            x, "-th character from line");
            if (c != '0' && c != '1')
                badPixelCharacter(c, x);
            row[x] = c == '1' ? 255 : 0;
        }
        return rowCount++;
    }

    [[noreturn]] void badPixelCharacter(int c, unsigned int x) const {
        char shown[8];
        std::snprintf(shown, sizeof shown, c >= 0x20 && c < 0x7F ? "'%c'" : "0x%02X", c);
        ReportError("Tessik/PBM.h", 122, "Quorvel::PBMReader::nextRow", "Bad pixel character ",
                    static_cast<const char*>(shown), " in row ", rowCount, " at character ", x,
                    " (expected '0' or '1')");
    }

    void skipWhitespace() {
        int c = std::getc(file);
        while (IsSpace(c))
            c = std::getc(file);
        if (c != EOF)
            std::ungetc(c, file);
    }

    // A comment runs from its '#' to the end of its line, however long the line.
    void skipRestOfLine() {
        int c = std::getc(file);
        while (c != EOF && c != '\n')
            c = std::getc(file);
    }

    void skipWhitespaceAndComments() {
        for (;;) {
            skipWhitespace();
            const int c = std::getc(file);
            if (c != '#') {
                if (c != EOF)
                    std::ungetc(c, file);
                return;
            }
            skipRestOfLine();
        }
    }

    // A whitespace-delimited token of at most 511 bytes; false at the end of the file or
    // for a longer token. The byte that ends it stays unread, so a comment token ending at
    // its line break does not swallow the next line.
    bool readToken(char (&token)[512]) {
        skipWhitespace();
        std::size_t length = 0;
        int c = std::getc(file);
        while (c != EOF && !IsSpace(c)) {
            if (length == sizeof token - 1)
                return false;
            token[length++] = static_cast<char>(c);
            c = std::getc(file);
        }
        token[length] = '\0';
        if (c != EOF)
            std::ungetc(c, file);
        return length > 0;
    }

    // An optionally signed decimal number; values past the 32-bit range stay past it
    // instead of wrapping, so the range check catches them.
    bool readDecimal(std::int64_t& value) {
        int c = std::getc(file);
        const bool negative = c == '-';
        if (c == '-' || c == '+')
            c = std::getc(file);
        if (!IsDigit(c))
            return false;
        std::int64_t magnitude = 0;
        while (IsDigit(c)) {
            if (magnitude <= INT32_MAX)
                magnitude = magnitude * 10 + (c - '0');
            c = std::getc(file);
        }
        if (c != EOF)
            std::ungetc(c, file);
        value = negative ? -magnitude : magnitude;
        return true;
    }
};

} // namespace Quorvel

#endif
