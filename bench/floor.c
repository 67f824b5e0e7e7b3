/* The floor of a conversion's durable work, and nothing else: read the
 * input whole, write a temporary file beside the output, fsync it, rename
 * it over the output, fsync the directory.  Static C, no run-time to load.
 *
 *     floor IN OUT [N]    writes N bytes (default: the input's length),
 *                         the input repeated, so that the write matches a
 *                         conversion's output size
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char in[1 << 16], out[1 << 16];

static int fail(const char* what)
{
    perror(what);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return fprintf(stderr, "usage: floor IN OUT [N]\n"), 2;
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(argv[1]);
    ssize_t n = read(fd, in, sizeof in);
    close(fd);
    if (n <= 0)
        return fail("read");
    size_t want = argc > 3 ? (size_t)atol(argv[3]) : (size_t)n;
    if (want > sizeof out)
        want = sizeof out;
    for (size_t i = 0; i < want; i++)
        out[i] = in[i % (size_t)n];

    char tmp[4096], dir[4096];
    const char* slash = strrchr(argv[2], '/');
    if (slash)
        snprintf(dir, sizeof dir, "%.*s", (int)(slash - argv[2]) + 1, argv[2]);
    else
        strcpy(dir, ".");
    snprintf(tmp, sizeof tmp, "%s%s.floor-%d", slash ? dir : "", slash ? slash + 1 : argv[2], (int)getpid());
    fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(tmp);
    if (write(fd, out, want) != (ssize_t)want || fsync(fd) != 0 || close(fd) != 0) {
        unlink(tmp);
        return fail("write");
    }
    if (rename(tmp, argv[2]) != 0) {
        unlink(tmp);
        return fail("rename");
    }
    int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0 || fsync(d) != 0)
        return fail(dir);
    close(d);
    return 0;
}
