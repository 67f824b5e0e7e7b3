/* The floor of a conversion's durable work, and nothing else: read the
 * input whole, write a temporary file beside the output, fsync it, rename
 * it over the output, fsync the directory.  Static C, no run-time to load.
 *
 *     floor [-s] IN OUT [N]   writes N bytes (default: the input's length),
 *                             the input repeated, so that the write matches
 *                             a conversion's output size
 *
 * -s replaces OUT as a safe replace must, in the same calls the program
 * makes: an unnamed temporary, locked; the old file's mode and attributes
 * looked up; the name looked up again at the commit; a link under a brief
 * name, exchanged with the old file, which then goes.  What the program
 * costs beyond that is its own.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static char in[1 << 16], out[1 << 16];

static int fail(const char* what)
{
    perror(what);
    return 1;
}

/* The temporary is unnamed; the old file's mode and attributes are looked
 * up and given to it, the name is looked up again, and the exchange
 * replaces the file only while it is there. */
static int safe(const char* dir, const char* target, const char* brief, size_t want)
{
    struct stat st;
    if (lstat(target, &st) != 0)
        return fail(target);
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(dir);
    char list[256], proc[64];
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || pwrite(fd, out, want, 0) != (ssize_t)want || fsync(fd) != 0 ||
        llistxattr(target, list, sizeof list) < 0 || fchmod(fd, st.st_mode & 07777) != 0 ||
        lstat(target, &st) != 0)
        return fail("write");
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, brief, AT_SYMLINK_FOLLOW) != 0)
        return fail(brief);
    if (renameat2(AT_FDCWD, brief, AT_FDCWD, target, RENAME_EXCHANGE) != 0 || unlink(brief) != 0) {
        unlink(brief);
        return fail("exchange");
    }
    return close(fd) != 0;
}

/* A named temporary, renamed over the target. */
static int plain(const char* tmp, const char* target, size_t want)
{
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(tmp);
    if (write(fd, out, want) != (ssize_t)want || fsync(fd) != 0 || close(fd) != 0) {
        unlink(tmp);
        return fail("write");
    }
    if (rename(tmp, target) != 0) {
        unlink(tmp);
        return fail("rename");
    }
    return 0;
}

int main(int argc, char** argv)
{
    int s = argc > 1 && strcmp(argv[1], "-s") == 0;
    argc -= s;
    argv += s;
    if (argc < 3)
        return fprintf(stderr, "usage: floor [-s] IN OUT [N]\n"), 2;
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
    if (s ? safe(dir, argv[2], tmp, want) : plain(tmp, argv[2], want))
        return 1;
    int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0 || fsync(d) != 0)
        return fail(dir);
    close(d);
    return 0;
}
