// Failures are exceptions carrying a message text, byte for byte as the user sees it.
#pragma once

#include <exception>
#include <string>

namespace quillo {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A file cannot be opened; the message names the file, Reason says why in the system's
// words ("No such file or directory"), when known.
class EFOpenError : public Exception {
public:
    explicit EFOpenError(std::string Message, std::string AReason = {})
        : Exception(std::move(Message)), Reason(std::move(AReason)) {}
    std::string Reason;
};

// A text is not a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A stream fault.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// A source file holds more than the limit set for it.
class ETooLarge : public Exception {
public:
    using Exception::Exception;
};

// A source file could not be read whole: it ended before the size measured when it was
// opened, or a read failed.
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A value outside the range its type allows.
class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
    using Exception::Exception;
};

} // namespace quillo
