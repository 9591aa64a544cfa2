// JPEG files through libjpeg's 6b interface, one decoded scanline per call, in the
// library's default output colour space (gray 1 channel, colour 3, CMYK and YCCK 4).
// A library error prints the library's message and ends the run; while the constructor
// runs it first jumps back there so the decompression object is destroyed.
#include "Tessik/Image.h"

// Image.h includes this file after declaring the reader interface; the guard comes after
// that include so either header may be included first.
#ifndef TESSIK_JPEG_H
#define TESSIK_JPEG_H

#include "Tessik/Platform.h"

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace Quorvel {

struct JPEGReader : public ImageReader<8> {
    // libjpeg hands the error routine a pointer to the first member, which reaches the rest.
    struct ErrorManager {
        jpeg_error_mgr pub;
        std::jmp_buf recoveryPoint;
        bool recoveryPointValid;
    };

    std::FILE* file;
    jpeg_decompress_struct decompressor;
    ErrorManager errorManager;
    unsigned int rowCount;

    [[noreturn]] static void Fail() { ReaderFailure("[ERROR] JPEGReader: JPEG error occured\n"); }

    [[noreturn]] static void ErrorExit(j_common_ptr common) {
        ErrorManager* manager = reinterpret_cast<ErrorManager*>(common->err);
        (*common->err->output_message)(common);
        if (manager->recoveryPointValid)
            std::longjmp(manager->recoveryPoint, 1);
        Fail();
    }

    JPEGReader(std::string fileName, unsigned int& width, unsigned int& height,
               unsigned int& channels)
        : file(nullptr), decompressor{}, errorManager{}, rowCount(0) {
        file = Platform::OpenForReading(fileName.c_str());
        if (!file)
            ReaderFailure("[ERROR] JPEGReader: Failed to open: %s\n", fileName.c_str());

        decompressor.err = jpeg_std_error(&errorManager.pub);
        errorManager.pub.error_exit = ErrorExit;
        errorManager.recoveryPointValid = true;
        if (setjmp(errorManager.recoveryPoint)) {
            jpeg_destroy_decompress(&decompressor);
            Fail();
        }
        jpeg_create_decompress(&decompressor);
        jpeg_stdio_src(&decompressor, file);
        jpeg_read_header(&decompressor, TRUE);
        jpeg_start_decompress(&decompressor);
        // The constructor's frame is about to go: later errors end the run where they occur.
        errorManager.recoveryPointValid = false;

        channels = static_cast<unsigned int>(decompressor.output_components);
        width = decompressor.output_width;
        height = decompressor.output_height;
    }

    ~JPEGReader() override {
        jpeg_finish_decompress(&decompressor);
        jpeg_destroy_decompress(&decompressor);
        std::fclose(file);
    }

    unsigned int nextRow(unsigned char* row) override {
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&decompressor, rows, 1);
        return rowCount++;
    }
};

} // namespace Quorvel

#endif
