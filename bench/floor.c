/* The floor of a conversion's durable work, and nothing else.  Static C,
 * no run-time to load.
 *
 *     floor [-s [-u]] IN OUT [N]   writes N bytes (default: the input's
 *                                  length) to OUT
 *
 * Plain: read the input, write a named temporary beside the output, fsync
 * it, rename it over the output, fsync the folder.  What it writes is the
 * input buffer as it stands (past the input, zeros): its content costs
 * nothing, only its length matters.
 *
 * -s, the minimal safe floor: only what a safe durable replace needs.  The
 * output's mode looked up; an unnamed temporary written, synced and given
 * that mode; the output's extended attributes listed; the temporary linked
 * in under a private name and exchanged with the output (a new output: the
 * private name renamed to it, refusing to replace one that appeared); what
 * was exchanged out checked to be the file looked up, then unlinked; the
 * folder synced; a 60-byte banner written.  -u also reads and hashes the
 * old output, and leaves it when the new one is the same.
 *
 *     floor -d DIR                 one bare getdents64 pass over DIR: what
 *                                  one read of a folder costs
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

static char in[1 << 20], old[1 << 20];

static int fail(const char* what)
{
    perror(what);
    return 1;
}

static uint64_t hash(const char* p, size_t n)
{
    uint64_t h = 14695981039346656037u;
    while (n--)
        h = (h ^ (unsigned char)*p++) * 1099511628211u;
    return h;
}

/* Is the old output byte for byte the new one?  Read and hashed, as a
 * program keeping an unchanged output must. */
static int same(const char* target, size_t want)
{
    int fd = open(target, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, old, sizeof old);
    close(fd);
    return n == (ssize_t)want && hash(old, (size_t)n) == hash(in, want);
}

/* A new output: the private name renamed to it, never over a file. */
static int commit(const char* brief, const char* target, const struct stat* st, int fresh)
{
    if (fresh)
        return renameat2(AT_FDCWD, brief, AT_FDCWD, target, RENAME_NOREPLACE) != 0;
    if (renameat2(AT_FDCWD, brief, AT_FDCWD, target, RENAME_EXCHANGE) != 0)
        return 1;
    struct stat out;
    if (lstat(brief, &out) != 0 || !S_ISREG(out.st_mode) || out.st_dev != st->st_dev || out.st_ino != st->st_ino)
        return fprintf(stderr, "%s: not the file looked up\n", brief), 1;
    return unlink(brief) != 0;
}

static int safe(const char* dir, const char* target, const char* brief, size_t want, int unchanged)
{
    struct stat st;
    int fresh = lstat(target, &st) != 0;
    if (fresh && errno != ENOENT)
        return fail(target);
    if (!fresh && unchanged && same(target, want))
        return 0;
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(dir);
    char list[256], proc[64];
    if (write(fd, in, want) != (ssize_t)want || fsync(fd) != 0 ||
        (!fresh && (fchmod(fd, st.st_mode & 07777) != 0 || llistxattr(target, list, sizeof list) < 0)))
        return fail("write");
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, brief, AT_SYMLINK_FOLLOW) != 0)
        return fail(brief);
    if (commit(brief, target, &st, fresh) != 0) {
        unlink(brief);
        return fail("commit");
    }
    return close(fd) != 0;
}

/* A named temporary, renamed over the target. */
static int plain(const char* tmp, const char* target, size_t want)
{
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(tmp);
    if (write(fd, in, want) != (ssize_t)want || fsync(fd) != 0 || close(fd) != 0) {
        unlink(tmp);
        return fail("write");
    }
    if (rename(tmp, target) != 0) {
        unlink(tmp);
        return fail("rename");
    }
    return 0;
}

static int pass(const char* dir)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(dir);
    long n;
    while ((n = syscall(SYS_getdents64, fd, old, 32768)) > 0)
        ;
    return n < 0 ? fail(dir) : close(fd);
}

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "-d") == 0)
        return pass(argv[2]);
    int s = argc > 1 && strcmp(argv[1], "-s") == 0;
    argc -= s;
    argv += s;
    int u = s && argc > 1 && strcmp(argv[1], "-u") == 0;
    argc -= u;
    argv += u;
    if (argc < 3)
        return fprintf(stderr, "usage: floor [-s [-u]] IN OUT [N]\n"), 2;
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(argv[1]);
    ssize_t n = read(fd, in, sizeof in);
    close(fd);
    if (n <= 0)
        return fail("read");
    size_t want = argc > 3 ? (size_t)atol(argv[3]) : (size_t)n;
    if (want > sizeof in)
        want = sizeof in;

    char tmp[4096], dir[4096];
    const char* slash = strrchr(argv[2], '/');
    if (slash)
        snprintf(dir, sizeof dir, "%.*s", (int)(slash - argv[2]) + 1, argv[2]);
    else
        strcpy(dir, ".");
    snprintf(tmp, sizeof tmp, "%s.%s.floor-%d", slash ? dir : "", slash ? slash + 1 : argv[2], (int)getpid());
    if (s ? safe(dir, argv[2], tmp, want, u) : plain(tmp, argv[2], want))
        return 1;
    int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0 || fsync(d) != 0)
        return fail(dir);
    close(d);
    /* the report a conversion prints, one line of its length */
    static const char banner[61] = "floor: a conversion's report line, sixty bytes of it.......\n";
    return s && write(1, banner, 60) != 60;
}
