// A program of one's own on the tolvenka libraries: a title bar on the text
// screen, then the files of the current directory listed under it.  It
// links the host and never calls platuse: the host is the default.  Built
// from an installed kit without CMake:
//   c++ -std=c++17 lsdemo.cpp $(pkg-config --cflags --libs tolvenka-diskio tolvenka-scrnio tolvenka-host)
#include <tolvenka/diskio.h>
#include <tolvenka/rt.h>
#include <tolvenka/scrnio.h>

#include <cstdio>

int main()
{
    dualattr(0, 0, 80, 0x1F);
    dualout(0, 2, "lsdemo: the files in this directory");

    fcb* pat = makefcb("*.*");
    int n = 0;
    for (fcb* f = findfile(pat); f; f = nextfile(pat)) {
        // a found block holds a directory entry, its 8.3 name blank padded
        const tolvenka::direntry* e = tolvenka::foundentry(f);
        char name[13];
        int k = 0;
        for (int i = 0; i < 8 && e->name[i] != ' '; i++)
            name[k++] = e->name[i];
        if (e->ext[0] != ' ')
            name[k++] = '.';
        for (int i = 0; i < 3 && e->ext[i] != ' '; i++)
            name[k++] = e->ext[i];
        name[k] = 0;
        if (n < 21) {
            dualattr(int16_t(2 + n), 2, 14, 0x0E);
            dualout(int16_t(2 + n), 3, name);
        }
        n++;
        tolvenka::xfree(f);
    }
    tolvenka::xfree(pat);

    scrncurs(int16_t(n < 21 ? 3 + n : 24), 0);
    std::printf("%d files\n", n);
    return 0;
}
