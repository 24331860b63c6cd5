// Scoped changes of process-wide settings for a test: the old value comes back when the
// guard goes out of scope, also when an assertion leaves the test early.
//
//   ScopedValue small(BufferSize, 16);       // any global variable
//   ScopedValue kernel(MimeKernel, mkSsse3);
//   UseCodePage sjis("Shift_JIS");           // the system code page
#pragma once

#include "platform/CodePage.h"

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
    explicit UseCodePage(const std::string& Codeset) : saved_(SystemCodePage().Name) {
        SetSystemCodePage(Codeset);
    }
    ~UseCodePage() { SetSystemCodePage(saved_); }
    UseCodePage(const UseCodePage&) = delete;
    UseCodePage& operator=(const UseCodePage&) = delete;

private:
    std::string saved_;
};

} // namespace quillo::test
