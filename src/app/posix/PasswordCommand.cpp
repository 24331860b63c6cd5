#include "app/PasswordCommand.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillo {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds poll may wait before Deadline; -1 without a limit.
int Left(bool Limited, Clock::time_point Deadline) {
    if (!Limited) return -1;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    return ms <= 0 ? 0 : static_cast<int>(ms);
}

// While the helper runs, a terminal we own is its foreground: a helper that asks for a
// passphrase must not be stopped for reading from the background.
class TForeground {
public:
    explicit TForeground(pid_t Group) {
        tty_ = ::open("/dev/tty", O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (tty_ < 0) return;
        if (::tcgetpgrp(tty_) != ::getpgrp()) {
            ::close(tty_);
            tty_ = -1;
            return;
        }
        Give(Group);
        // One that read the terminal before it was given the terminal has been stopped.
        ::killpg(Group, SIGCONT);
    }
    ~TForeground() {
        if (tty_ < 0) return;
        Give(::getpgrp());
        ::close(tty_);
    }
    TForeground(const TForeground&) = delete;
    TForeground& operator=(const TForeground&) = delete;

private:
    // Taking the terminal back from the background raises SIGTTOU unless it is held back.
    void Give(pid_t Group) const {
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &ttou, &old);
        ::tcsetpgrp(tty_, Group);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    int tty_ = -1;
};

// Waits until the child Pid has ended, at most until Deadline; true with its status.
bool WaitChild(pid_t Pid, bool Limited, Clock::time_point Deadline, int& Status) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
    for (;;) {
        const pid_t done = ::waitpid(Pid, &Status, WNOHANG);
        if (done == Pid) break;
        if (done < 0 && errno != EINTR) {
            Status = -1;
            break;
        }
        const int left = Left(Limited, Deadline);
        if (left == 0) {
            if (pidfd >= 0) ::close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            // Without pidfd (an old kernel) the child is looked at every 20 ms.
            ::poll(nullptr, 0, left < 0 || left > 20 ? 20 : left);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return true;
}

} // namespace

TCommandRun RunPasswordHelper(const std::string& Command, int TimeoutMs, std::size_t OutputLimit) {
    TCommandRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        run.Why = std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so whatever it starts can be ended with it; the signals this
    // program ignores are the helper's to take as usual.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    const char* argv[] = {"/bin/sh", "-c", Command.c_str(), nullptr};
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        run.Why = std::strerror(rc);
        return run;
    }

    const bool limited = TimeoutMs > 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    bool stop = false;
    {
        TForeground foreground(pid);
        run.Output.Reserve(4096);
        char chunk[4096];
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            const int ready = ::poll(&p, 1, Left(limited, deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                run.Why = std::strerror(errno);
                stop = true;
                break;
            }
            if (ready == 0) {
                run.End = TCommandRun::TEnd::TimedOut;
                stop = true;
                break;
            }
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            const auto got = static_cast<std::size_t>(n);
            if (run.Output.Value().size() + got > OutputLimit) {
                run.End = TCommandRun::TEnd::TooMuch;
                stop = true;
                break;
            }
            run.Output.Append(std::string_view(chunk, got));
        }
        ::explicit_bzero(chunk, sizeof chunk);
        ::close(out[0]);

        int status = 0;
        if (!stop && !WaitChild(pid, limited, deadline, status)) {
            run.End = TCommandRun::TEnd::TimedOut;
            stop = true;
        }
        if (stop) {
            // The shell is not reaped yet, so the group's number is still ours to signal.
            ::killpg(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            run.Output.Clear();
            return run;
        }
        if (WIFEXITED(status)) {
            run.End = TCommandRun::TEnd::Exited;
            run.Status = WEXITSTATUS(status);
        } else {
            run.End = TCommandRun::TEnd::Signalled;
            run.Status = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        }
    }
    return run;
}

} // namespace quillo
