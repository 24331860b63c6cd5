/*
 * Starts the quillo program as a child process for a test and collects what it did. RunQuillo
 * builds the child's environment and arguments from the test's options and a few QUILLO_TEST_
 * variables, forks, and sends the standard streams to files in the test's home. The child then
 * applies limits and identities before exec, and the parent waits under a time limit and reads the
 * files back. For another build, stderr loses the CR before each LF when a runner is set and is
 * recoded from the test code page. ProgramText, InCharset and PathForProgram turn the test's UTF-8
 * text and paths into what that build reads.
 */
#include "Program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quillo::test {

namespace {

// Text from one charset to another; a byte sequence that does not convert stays as it is.
std::string Recode(const std::string& Text, const char* To, const char* From) {
    // If the pair of charsets is unknown, the text comes back unchanged.
    iconv_t cd = ::iconv_open(To, From);
    if (cd == reinterpret_cast<iconv_t>(-1)) return Text;
    // The buffer allows four output bytes per input byte plus slack. An invalid or incomplete
    // sequence is copied one byte at a time and the conversion resumes after it; any other error,
    // such as E2BIG, stops the loop and keeps what was already written.
    std::string out(Text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(Text.data());
    std::size_t inLeft = Text.size();
    char* o = out.data();
    std::size_t oLeft = out.size();
    while (inLeft > 0 && ::iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<std::size_t>(-1)) {
        if (errno != EILSEQ && errno != EINVAL) break;
        *o++ = *in++;
        --inLeft;
        --oLeft;
    }
    ::iconv_close(cd);
    // Trims the buffer down to the bytes actually written.
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

const char* TestCodePage() {
    const char* cp = std::getenv("QUILLO_TEST_CODEPAGE");
    // An empty variable counts as unset.
    return cp && *cp ? cp : nullptr;
}

std::string WithoutCr(std::string Text) {
    std::string out;
    // Only a CR directly before an LF is dropped, so "a\r\nb\r" becomes "a\nb\r".
    for (std::size_t i = 0; i < Text.size(); ++i)
        if (!(Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')) out += Text[i];
    return out;
}

} // namespace

// Uses default options apart from the time limit.
ProgramResult RunQuillo(const std::vector<std::string>& Args, const TempDir& Home,
                        int TimeLimitMs) {
    RunOptions options;
    options.TimeLimitMs = TimeLimitMs;
    return RunQuillo(Args, Home, options);
}

ProgramResult RunQuillo(const std::vector<std::string>& Args, const TempDir& Home,
                        const RunOptions& Options) {
    const int TimeLimitMs = Options.TimeLimitMs;
    std::vector<std::string> env;
    // Copies this process's environment without display variables, locale variables and
    // QUILLO_HOME, and without any name the test sets itself, so the test's entries appended below
    // are the only ones with those names.
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        const bool overridden =
            std::any_of(Options.Env.begin(), Options.Env.end(), [&](const std::string& Entry) {
                // Matches the prefix "NAME=", so an entry for PATHEXT does not count as an
                // override of PATH.
                return Entry.compare(0, name.size() + 1, name + "=") == 0;
            });
        if (overridden || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
            name == "QT_QPA_PLATFORM" || name == "QUILLO_HOME" || name.rfind("LC_", 0) == 0 ||
            name == "LANG" || name == "LANGUAGE")
            continue;
        env.push_back(var);
    }
    // With NoQuilloHome the child has no QUILLO_HOME at all, because the inherited one was dropped
    // above.
    if (!Options.NoQuilloHome)
        env.push_back("QUILLO_HOME=" +
                      (Options.QuilloHome.empty() ? Home.Path() : Options.QuilloHome));
    // QUILLO_TEST_LOCALE: the locale another build runs under (ja_JP.UTF-8 gives Wine's
    // programs code page 932).
    const char* locale = Options.LinuxBuild ? nullptr : std::getenv("QUILLO_TEST_LOCALE");
    const auto given = [&](const std::string& Name) {
        return std::any_of(Options.Env.begin(), Options.Env.end(), [&](const std::string& Entry) {
            return Entry.compare(0, Name.size() + 1, Name + "=") == 0;
        });
    };
    // LC_ALL and LANG are added only when the test does not set them; the test's own values arrive
    // with the rest of Options.Env.
    if (!given("LC_ALL"))
        env.push_back(std::string("LC_ALL=") + (locale && *locale ? locale : "C.UTF-8"));
    // The messages' language: LC_ALL chooses it on POSIX, LANG on Windows (whose code page
    // still follows LC_ALL under Wine).
    if (!given("LANG")) env.push_back("LANG=C.UTF-8");
    env.insert(env.end(), Options.Env.begin(), Options.Env.end());
    std::vector<char*> envp;
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    // QUILLO_TEST_EXE names another build of the program (quillo.exe), and QUILLO_TEST_RUNNER
    // what starts it (wine): the same table then checks the Windows program.
    const char* runner = Options.LinuxBuild ? nullptr : std::getenv("QUILLO_TEST_RUNNER");
    const char* exe = Options.LinuxBuild ? nullptr : std::getenv("QUILLO_TEST_EXE");
    std::vector<std::string> argvStore;
    // With a runner, the runner is argv[0] and the program path becomes its first argument. execve
    // does not search PATH, so argv[0] has to be a path.
    if (runner && *runner) argvStore.push_back(runner);
    // The program is taken from Options.Program first, then QUILLO_TEST_EXE, then the built-in
    // QUILLO_EXE.
    argvStore.push_back(!Options.Program.empty() ? Options.Program
                        : exe && *exe            ? exe
                                                 : QUILLO_EXE);
    argvStore.insert(argvStore.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string errPath = Home / ".stderr";
    const std::string outPath = Home / ".stdout";
    int in[2] = {-1, -1};
    // If a pipe cannot be made, a default ProgramResult is returned and nothing is started.
    if (Options.Pipe && ::pipe(in) != 0) return {};
    int deadErr[2] = {-1, -1};
    // The read end is closed at once, so the child's writes to stderr find no reader.
    if (Options.StderrWithoutReader) {
        if (::pipe(deadErr) != 0) return {};
        ::close(deadErr[0]);
    }
    // Nothing may allocate between fork and exec: a server thread may hold the allocator.
    const std::string cwd = Options.CurrentFolder.empty() ? Home.Path() : Options.CurrentFolder;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDWR);
        // Exit status 127 marks a setup failure in the child, the same status as a failed execve.
        if (err < 0 || out < 0 || null < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        if (Options.Pipe) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
        } else {
            ::dup2(null, 0);
        }
        ::dup2(out, 1);
        ::dup2(Options.StderrWithoutReader ? deadErr[1] : err, 2);
        // These descriptors are closed after the redirections, so closing 0, 1 or 2 leaves that
        // stream closed in the program.
        for (const int fd : Options.Closed)
            ::close(fd);
        if (Options.FileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(Options.FileSizeLimit),
                               static_cast<rlim_t>(Options.FileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (Options.AddressSpaceLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(Options.AddressSpaceLimit),
                               static_cast<rlim_t>(Options.AddressSpaceLimit)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // The group is set before the user because, once the uid is dropped, setgroups and setgid
        // are no longer permitted. Both take effect only when the harness runs as root.
        if (Options.Gid >= 0 && ::getegid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(Options.Gid)) != 0))
            ::_exit(127);
        if (Options.Uid >= 0 && ::geteuid() == 0 && ::setuid(static_cast<uid_t>(Options.Uid)) != 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ProgramResult result;
    // The parent closes its copy of the write end, so only the child holds it.
    if (Options.StderrWithoutReader) ::close(deadErr[1]);
    if (Options.Pipe) {
        ::close(in[0]);
        // The program reads its input before anything else, so a blocking write ends; a
        // program that exits first makes it fail instead of raising SIGPIPE here.
        const auto old = ::signal(SIGPIPE, SIG_IGN);
        std::size_t done = 0;
        // The check pid > 0 skips writing when fork failed. A short write loops for the rest, and
        // an error or a zero return ends the loop early.
        while (pid > 0 && done < Options.Stdin.size()) {
            const ssize_t n =
                ::write(in[1], Options.Stdin.data() + done, Options.Stdin.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(in[1]);
        ::signal(SIGPIPE, old);
    }
    // When fork failed, Status keeps its default.
    if (pid < 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeLimitMs);
    int status = 0;
    // Polls every 5 ms. Past the deadline the child is killed and reaped, and status is set to -1
    // to mark the time-out.
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal, or killed here, leaves Status at its default.
    if (status != -1 && WIFEXITED(status)) result.Status = WEXITSTATUS(status);
    result.Stderr = Home.Read(".stderr");
    result.Stdout = Home.Read(".stdout");
    // The Windows C run-time writes its messages with CR LF; the texts are what count.
    if (runner && *runner) result.Stderr = WithoutCr(result.Stderr);
    // Only stderr is recoded; stdout stays as the program wrote it.
    if (const char* cp = TestCodePage(); cp && !Options.LinuxBuild)
        result.Stderr = Recode(result.Stderr, "UTF-8", cp);
    // Removing the capture files keeps them from staying in the home folder among the program's
    // own files.
    std::remove(errPath.c_str());
    std::remove(outPath.c_str());
    return result;
}

std::string ProgramText(const std::string& Utf8) {
    const char* cp = TestCodePage();
    return cp ? Recode(Utf8, cp, "UTF-8") : Utf8;
}

std::string InCharset(const std::string& Utf8, const char* Charset) {
    return Recode(Utf8, Charset, "UTF-8");
}

bool OtherBuild() {
    const char* runner = std::getenv("QUILLO_TEST_RUNNER");
    return runner && *runner;
}

std::string PathForProgram(const std::string& Path) {
    // For a build run through a runner, an absolute POSIX path is mapped onto drive Z:, so
    // "/tmp/a" becomes "Z:\tmp\a". Relative paths are left as they are.
    if (!OtherBuild() || Path.empty() || Path.front() != '/') return Path;
    std::string out = "Z:" + Path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

void WriteSettings(const TempDir& Home, const Settings& S) {
    // Written as the program reads it: in its code page.
    Home.Write("quillo.ini", ProgramText("[Setup]\r\nhost=" + S.Host + "\r\nuser=" + S.User +
                                         "\r\naddress=" + S.Address + "\r\nname=" + S.Name +
                                         "\r\nbcc=" + S.Bcc + "\r\nerrdlg=" + S.ErrDlg +
                                         "\r\nport=" + std::to_string(S.Port) + "\r\n" + S.Extra));
}

} // namespace quillo::test
