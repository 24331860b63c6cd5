// Child processes for tests, always bounded in time: a program run to its end with its
// output collected (RunChild), or one talked to while it runs (Child).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillo::test {

struct ChildOptions {
    std::vector<std::string> Env; // the whole environment; empty: this process's
    std::string Dir;              // working folder; empty: this process's
    std::string Stdin;            // written to its standard input, which then closes (keep it
                                  // small: it is written before the output is read)
    std::chrono::milliseconds Limit{20000}; // killed when it runs longer
};

struct ChildResult {
    int Status = -1; // exit status; -1 when it did not exit normally within the limit
    std::string Stdout;
    std::string Stderr;
};

// Runs Argv (Argv[0] a path) to its end.
ChildResult RunChild(const std::vector<std::string>& Argv, const ChildOptions& Options = {});

// A running child with its standard input, output and error on pipes. Reads are bounded in
// time; the destructor closes its input, waits a bounded time, and kills it only if it is
// still there.
class Child {
public:
    explicit Child(const std::vector<std::string>& Argv, const ChildOptions& Options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0 || exited_; }
    void Write(const std::string& Bytes);
    void CloseInput();
    // Everything the child writes to its output until it closes it or the limit passes.
    std::string ReadAll(std::chrono::milliseconds Limit);
    // Reads until a whole line has come; empty when the limit passes first.
    std::string ReadLine(std::chrono::milliseconds Limit);
    // What it wrote to its standard error so far (read while its output is read).
    const std::string& Errors() const { return errors_; }
    // Reads the rest of the standard error, until its end or Limit.
    void DrainErrors(std::chrono::milliseconds Limit);
    // Waits for the exit; false when the limit passes first.
    bool WaitExit(std::chrono::milliseconds Limit);
    // The exit status after WaitExit; -1 when it did not exit normally.
    int Status() const { return status_; }
    void Kill();

private:
    bool ReadSome(std::string& Into, std::chrono::milliseconds Limit);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string pending_; // output read past the last line ReadLine gave
    std::string errors_;
    bool exited_ = false;
    int status_ = -1;
};

} // namespace quillo::test
