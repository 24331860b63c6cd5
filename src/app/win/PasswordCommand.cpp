// The password helper on Windows: cmd /c with its standard output through a pipe, under the
// time limit; a helper that overruns it, or writes too much, is ended with its job.
#include "app/PasswordCommand.h"

#include "platform/win/Win32.h"

#include <algorithm>
#include <chrono>

namespace quillo {

namespace {

// Owns one handle and closes it unless it is null or INVALID_HANDLE_VALUE, since Win32 calls
// signal failure with either. It cannot be copied, so each handle is closed once.
struct THandle {
    HANDLE H = nullptr;
    THandle() = default;
    explicit THandle(HANDLE Handle) : H(Handle) {}
    ~THandle() {
        if (H && H != INVALID_HANDLE_VALUE) ::CloseHandle(H);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
};

} // namespace

namespace {

// A batch file's echo writes in the console's code page; a helper that writes UTF-8 (chcp
// 65001, PowerShell) is left as it is. Passwords reach the login as UTF-8.
void ConsoleOutputToUtf8(std::string& Text) {
    // Text with no byte above 0x7F is the same in every code page and is left untouched.
    if (std::all_of(Text.begin(), Text.end(), [](char c) { return (c & 0x80) == 0; })) return;
    const int size = static_cast<int>(Text.size());
    // Text that is already valid UTF-8 is kept as it is.
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Text.data(), size, nullptr, 0) > 0)
        return;
    // A process without a console gets 0 here, so the OEM code page is used instead.
    UINT cp = ::GetConsoleOutputCP();
    if (cp == 0) cp = ::GetOEMCP();
    const int n = ::MultiByteToWideChar(cp, 0, Text.data(), size, nullptr, 0);
    if (n <= 0) return;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(cp, 0, Text.data(), size, wide.data(), n);
    // The old bytes and the wide copy are zeroed before the converted text takes their place.
    std::string utf8 = win::Narrow(wide);
    SecureZero(wide.data(), wide.size() * sizeof(wchar_t));
    SecureZero(Text.data(), Text.size());
    Text.swap(utf8);
}

} // namespace

// Runs Command under cmd.exe with a pipe for standard output, and collects what it writes until
// the pipe closes. It then waits for the exit code, all within TimeoutMs (zero or less means no
// limit). /d skips cmd's AutoRun commands, and /s strips the outer quotes so the command runs as
// given.
TCommandRun RunPasswordHelper(const std::string& Command, int TimeoutMs, std::size_t OutputLimit) {
    TCommandRun run;
    // Both pipe ends are inheritable at first; the read end is then taken back, so the child
    // inherits only the write end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        run.Why = "no pipe";
        return run;
    }
    THandle reader(readEnd), writer(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // A job ends the helper and whatever it started, together.
    THandle job(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the job, which THandle does on every return, ends every process still in it.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // Without a job, only the helper itself can be ended.
    if (job.H)
        ::SetInformationJobObject(job.H, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // The helper shares this program's input and error output, so it can prompt on the console.
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"cmd.exe /d /s /c \"" + win::Widen(Command) + L"\"";
    PROCESS_INFORMATION pi{};
    // Started suspended, so it is in the job before it can start anything.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                          nullptr, &si, &pi)) {
        run.Why = "cmd.exe cannot be started";
        return run;
    }
    THandle process(pi.hProcess), thread(pi.hThread);
    if (job.H) ::AssignProcessToJobObject(job.H, pi.hProcess);
    ::ResumeThread(pi.hThread);
    ::CloseHandle(writer.H);
    // Our copy of the write end is closed, so the pipe breaks once the helper and everything it
    // started have closed theirs.
    writer.H = nullptr;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    // Ends the job, or the helper alone when there is no job, then waits up to 5 s for it to go
    // before moving the result out.
    auto stop = [&](TCommandRun::TEnd End) {
        if (job.H)
            ::TerminateJobObject(job.H, 1);
        else
            ::TerminateProcess(pi.hProcess, 1);
        ::WaitForSingleObject(pi.hProcess, 5000);
        run.End = End;
        return std::move(run);
    };
    run.Output.Reserve(4096);
    char chunk[4096];
    for (;;) {
        // Read only what is there, so the time limit holds while the helper is silent.
        DWORD avail = 0;
        // The peek fails once every writer has closed the pipe, which marks the end of the output.
        if (!::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr)) break; // closed
        if (avail > 0) {
            DWORD got = 0;
            if (!::ReadFile(readEnd, chunk, std::min<DWORD>(avail, sizeof chunk), &got, nullptr))
                break;
            // The output collected so far is not cleared here before the helper is ended.
            if (run.Output.Value().size() + got > OutputLimit) {
                SecureZero(chunk, sizeof chunk);
                return stop(TCommandRun::TEnd::TooMuch);
            }
            run.Output.Append(std::string_view(chunk, got));
            continue;
        }
        // Checked only while nothing is waiting, so output already in the pipe is read first.
        if (TimeoutMs > 0 && Clock::now() >= deadline) {
            SecureZero(chunk, sizeof chunk);
            return stop(TCommandRun::TEnd::TimedOut);
        }
        ::Sleep(5);
    }
    SecureZero(chunk, sizeof chunk);
    // Time left for the exit: a limit of 10000 ms with 9200 ms gone leaves 800 ms. Past the
    // deadline this is 0, which only catches a helper that has already ended.
    const DWORD left =
        TimeoutMs > 0
            ? static_cast<DWORD>(std::max<long long>(
                  0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                         .count()))
            : INFINITE;
    if (::WaitForSingleObject(pi.hProcess, left) != WAIT_OBJECT_0)
        return stop(TCommandRun::TEnd::TimedOut);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    // The conversion runs only on a helper that exited within the time limit.
    ConsoleOutputToUtf8(run.Output.Value());
    run.End = TCommandRun::TEnd::Exited;
    // cmd's exit code becomes the status, as an int.
    run.Status = static_cast<int>(code);
    return run;
}

} // namespace quillo
