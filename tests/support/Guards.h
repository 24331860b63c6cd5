// Scoped changes of process-wide settings for a test: the old value comes back when the
// guard goes out of scope, also when an assertion leaves the test early.
//
//   ScopedValue small(BufferSize, 16);       // any global variable
//   ScopedValue kernel(MimeKernel, mkSsse3);
//   UseCodePage sjis("Shift_JIS");           // the system code page
//   ScopedEnv tz("TZ", "JST-9");             // an environment variable (nullptr: unset)
//   UseLocale ja(LC_TIME, "ja_JP.UTF-8");    // a locale category; ja.Ok() says if it exists
#pragma once

#include "platform/CodePage.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quillo::test {

template <class T> class ScopedValue {
public:
    ScopedValue(T& Variable, std::type_identity_t<T> Value)
        : variable_(Variable), saved_(std::move(Variable)) {
        variable_ = std::move(Value);
    }
    ~ScopedValue() { variable_ = std::move(saved_); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& variable_;
    T saved_;
};

class UseCodePage {
public:
    // Both the program's code page and the one of files without a mark; with FileCodeset
    // given, files are in that one (Windows: UTF-8 inside, CP932 files).
    explicit UseCodePage(const std::string& Codeset, const std::string& FileCodeset = {})
        : saved_(SystemCodePage().Name), savedFile_(FileCodePage().Name) {
        SetSystemCodePage(Codeset);
        if (!FileCodeset.empty()) SetFileCodePage(FileCodeset);
    }
    ~UseCodePage() {
        SetSystemCodePage(saved_);
        SetFileCodePage(savedFile_);
    }
    UseCodePage(const UseCodePage&) = delete;
    UseCodePage& operator=(const UseCodePage&) = delete;

private:
    std::string saved_;
    std::string savedFile_;
};

// Sets or unsets an environment variable; the time zone is read again either way, so a
// change of TZ takes effect at once.
class ScopedEnv {
public:
    ScopedEnv(const char* Name, const char* Value) : name_(Name) {
        if (const char* old = std::getenv(Name)) saved_ = old;
        Set(Value);
    }
    ~ScopedEnv() { Set(saved_ ? saved_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const char* Value) {
#ifdef _WIN32
        ::_putenv_s(name_.c_str(), Value ? Value : ""); // "" removes it
        ::_tzset();
#else
        if (Value)
            ::setenv(name_.c_str(), Value, 1);
        else
            ::unsetenv(name_.c_str());
        ::tzset();
#endif
    }
    std::string name_;
    std::optional<std::string> saved_;
};

// Switches one locale category; Ok() is false when the locale is not installed (the category
// then stays as it was).
class UseLocale {
public:
    UseLocale(int Category, const char* Name) : category_(Category) {
        saved_ = std::setlocale(Category, nullptr);
        ok_ = std::setlocale(Category, Name) != nullptr;
    }
    ~UseLocale() { std::setlocale(category_, saved_.c_str()); }
    UseLocale(const UseLocale&) = delete;
    UseLocale& operator=(const UseLocale&) = delete;
    bool Ok() const { return ok_; }

private:
    int category_;
    std::string saved_;
    bool ok_ = false;
};

} // namespace quillo::test
