/*
 * Spawns a program with posix_spawn, with its standard input, output and error on pipes, and lets
 * a test write to it, read its output within time limits, and wait for or kill it. Reading
 * standard output always also drains standard error into errors_, so a child writing much there
 * cannot stall. pending_ keeps output read past a line, so ReadLine and ReadAll can be mixed.
 * RunChild is the fixed sequence: write all input, close it, read output until it ends or the
 * limit passes, wait, kill on time-out, then collect standard error.
 */
#include "support/Child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quillo::test {

namespace {

// Builds a null-terminated argv or envp array. The pointers point into Strings' buffers, so
// Strings must outlive the call that uses them and stay unchanged. The const_cast only satisfies
// posix_spawn's char* const[] parameter.
std::vector<char*> Pointers(const std::vector<std::string>& Strings) {
    std::vector<char*> out;
    for (const auto& s : Strings)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

Child::Child(const std::vector<std::string>& Argv, const ChildOptions& Options) {
    // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 copies on descriptors 0, 1
    // and 2 do not carry the flag, so only those survive exec.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("Child: pipe failed");
    // A write to a child that has gone must come back as EPIPE, not end the test; the child
    // itself starts with the default action.
    ::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // An ignored signal stays ignored across exec, so POSIX_SPAWN_SETSIGDEF resets SIGPIPE to its
    // default in the child.
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // A non-portable extension: the child changes folder after fork and before exec, so the test's
    // own working folder is untouched.
    if (!Options.Dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, Options.Dir.c_str());
    std::vector<char*> args = Pointers(Argv);
    std::vector<char*> env = Pointers(Options.Env);
    // posix_spawn takes Argv[0] as a path with no PATH search. An empty Argv throws
    // std::out_of_range from at().
    const int rc = ::posix_spawn(&pid_, Argv.at(0).c_str(), &actions, &attr, args.data(),
                                 Options.Env.empty() ? environ : env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps the write end of input and the read ends of output and error. Its copies of
    // the child's ends are closed above, so reads see end of file once the child's copies close.
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    ::fcntl(error_, F_SETFL, O_NONBLOCK);
    // Started() is then false unless the child had exited before. The pipes stay open and the
    // destructor closes them.
    if (rc != 0) pid_ = -1;
}

// Closing input first lets a child that reads to end of file finish on its own within the
// 10-second wait.
Child::~Child() {
    CloseInput();
    if (pid_ > 0 && !WaitExit(std::chrono::seconds(10))) Kill();
    for (int fd : {output_, error_})
        if (fd >= 0) ::close(fd);
}

// Loops over partial writes. Because SIGPIPE is ignored, writing to a child that has gone yields
// EPIPE, which ends the loop instead of the test.
void Child::Write(const std::string& Bytes) {
    // Bytes should fit in the pipe (64 KiB) unless the child reads while this writes.
    std::size_t off = 0;
    while (input_ >= 0 && off < Bytes.size()) {
        const ssize_t n = ::write(input_, Bytes.data() + off, Bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the child stopped reading: what it did shows in its output
        off += static_cast<std::size_t>(n);
    }
}

void Child::CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

// Starts from whatever ReadLine left in pending_, so output read earlier is not lost.
std::string Child::ReadAll(std::chrono::milliseconds Limit) {
    std::string all = std::move(pending_);
    pending_.clear();
    const auto end = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(all, left)) break;
    }
    return all;
}

std::string Child::ReadLine(std::chrono::milliseconds Limit) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    // The returned line includes its '\n'. On time-out a partial line stays in pending_ for the
    // next call.
    while (pending_.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(pending_, left)) return {};
    }
    const std::size_t at = pending_.find('\n') + 1;
    std::string line = pending_.substr(0, at);
    pending_.erase(0, at);
    return line;
}

// Reads what comes first on the output, keeping the error output drained meanwhile so the
// child never blocks on a full pipe; false at the output's end or when Limit passes.
bool Child::ReadSome(std::string& Into, std::chrono::milliseconds Limit) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // A zero remainder still polls once without waiting, so data already there is read.
        if (left.count() < 0) return false;
        pollfd p[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
        // Once standard error has ended, only the output is polled.
        const int r = ::poll(p, error_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[65536];
        // Standard error is read first on the same wake-up. Its descriptor is non-blocking, so
        // EAGAIN only means nothing now; end of file or any other error closes it so it is not
        // polled again.
        if (error_ >= 0 && p[1].revents) {
            const ssize_t n = ::read(error_, buf, sizeof buf);
            if (n > 0)
                errors_.append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EAGAIN) {
                ::close(error_);
                error_ = -1;
            }
        }
        if (p[0].revents) {
            const ssize_t n = ::read(output_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // End of output, or a read error, makes ReadAll stop and ReadLine return empty.
            if (n <= 0) return false;
            Into.append(buf, static_cast<std::size_t>(n));
            // Returns after one read; the callers loop until they have what they need.
            return true;
        }
    }
}

void Child::DrainErrors(std::chrono::milliseconds Limit) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    while (error_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{error_, POLLIN, 0};
        if (left.count() < 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
        char buf[65536];
        const ssize_t n = ::read(error_, buf, sizeof buf);
        if (n > 0) {
            errors_.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(error_);
            error_ = -1;
        }
    }
}

bool Child::WaitExit(std::chrono::milliseconds Limit) {
    // A child never started reports false; one already reaped reports true.
    if (pid_ <= 0) return exited_;
    const auto end = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        int status = 0;
        // WNOHANG lets the wait be polled against the deadline.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exited_ = true;
            // Death by a signal is stored as -1, like a kill.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        // Meanwhile its error output is read, so a child that writes there can still end.
        if (error_ >= 0)
            DrainErrors(std::chrono::milliseconds(5));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Child::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    exited_ = true;
    status_ = -1;
}

ChildResult RunChild(const std::vector<std::string>& Argv, const ChildOptions& Options) {
    ChildResult result;
    Child child(Argv, Options);
    // A failed spawn returns the defaults: Status -1 and both outputs empty.
    if (!child.Started()) return result;
    const auto end = std::chrono::steady_clock::now() + Options.Limit;
    // One deadline from Options.Limit is shared by ReadAll and WaitExit; the remainder is clamped
    // at zero.
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()));
    };
    // Write is not bounded by the deadline, so large input can block while the child's output is
    // not being read.
    child.Write(Options.Stdin);
    child.CloseInput();
    result.Stdout = child.ReadAll(left());
    if (!child.WaitExit(left())) child.Kill();
    // After the exit, error output may still sit in the pipe; up to 500 ms more are given to
    // collect it.
    child.DrainErrors(std::chrono::milliseconds(500));
    result.Status = child.Status();
    result.Stderr = child.Errors();
    return result;
}

} // namespace quillo::test
