// Decodes one image file as every loader does, for the fuzzing driver. A reader failure
// ends the process with status 1, a completed read returns 0; anything else is a fault.
#include "Tessik/Image.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_read_image FILE\n");
        return 2;
    }
    unsigned int width = 0, height = 0;
    delete[] Quorvel::ImageReader<8>::ReadColor(argv[1], width, height);
    return 0;
}
