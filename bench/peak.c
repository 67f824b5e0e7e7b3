/* Peak resident memory of a command, in KiB.  A launcher of its own, static
 * and small, because a child's peak counts the pages of whatever it was
 * started from until its exec (a Python or a dynamically linked parent).
 *
 *     peak CMD [ARG ...]    runs CMD with its output to /dev/null and
 *                           prints its peak in KiB and its exit status
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return fprintf(stderr, "usage: peak CMD [ARG ...]\n"), 2;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return 1;
    pid_t pid = vfork();
    if (pid == 0) {
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int st;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &st, 0, &ru) != pid)
        return 1;
    printf("%ld %d\n", ru.ru_maxrss, WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    return 0;
}
