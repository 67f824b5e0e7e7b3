// The libraries used without choosing a back end: a file's length through
// diskio, the video mode through scrnio.  Built twice, with the host linked
// and with no back end at all.
#include <cstdio>

#include "diskio.h"
#include "rt.h"
#include "scrnio.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    fcb* f = blckopen(argv[1], 0);
    if (!f) {
        std::printf("%s: not found\n", argv[1]);
        return 1;
    }
    std::printf("%s: %u bytes\n", argv[1], unsigned(blckflen(f)));
    blckclose(f);
    tolvenka::xfree(f);
    scrninit();
    std::printf("video mode %d\n", vidmode);
    return 0;
}
