/*
 * Runs the read_mail.py reader as a child process and returns its standard output, and turns
 * control characters into visible escapes so that expected text can be written on one line.
 */
#include "support/ReadMail.h"

#include "support/Child.h"

namespace quillo::test {

std::string ReadMail(const std::vector<std::string>& Args) {
    std::vector<std::string> argv{"/usr/bin/python3", QUILLO_READ_MAIL_PY};
    argv.insert(argv.end(), Args.begin(), Args.end());
    const ChildResult r = RunChild(argv);
    if (r.Status == 0) return r.Stdout;
    // On a nonzero status the output is kept and the status and stderr are appended, so a failing
    // comparison shows why.
    return r.Stdout + "(read_mail.py: status " + std::to_string(r.Status) + ")\n" + r.Stderr;
}

std::string ReaderText(std::string_view Text) {
    std::string out;
    for (const char c : Text) {
        switch (c) {
        // Doubling the backslash keeps a real backslash apart from an escape, e.g. "a\r\n" becomes
        // the six characters a\r\n.
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace quillo::test
