// Runs one test and keeps a copy of everything it writes: "run_captured DIR NAME PROGRAM
// ARGS...". The test's standard output and standard error go on to ctest as usual and are also
// written to DIR/NAME.log, where secrets_scan reads them at the end of the run (ctest's own log
// is not complete until ctest ends). Exits as the test did; a test killed by a signal kills
// run_captured with the same signal, and a killed run_captured takes the test with it.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= n;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: run_captured DIR NAME PROGRAM ARGS...\n");
        return 2;
    }
    ::mkdir(argv[1], 0755); // ctest has made its Testing folder; this one may be gone since
    const std::string logPath = std::string(argv[1]) + "/" + argv[2] + ".log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) {
        std::fprintf(stderr, "run_captured: cannot write %s: %s\n", logPath.c_str(), std::strerror(errno));
        return 2;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return 2;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execv(argv[3], argv + 3);
        std::fprintf(stderr, "run_captured: cannot run %s: %s\n", argv[3], std::strerror(errno));
        ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        writeAll(1, buffer, n);
        writeAll(log, buffer, n);
    }
    ::close(log);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
