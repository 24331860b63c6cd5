// A text that must not outlive its use: a password or a token. Its memory is cleared when it
// is replaced or destroyed, so it does not linger in the heap or in a core dump.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace quillo {

// Zeroes Size bytes at Buffer in a way the compiler may not leave out (the system's files,
// posix/ and win/, implement it).
void SecureZero(void* Buffer, std::size_t Size) noexcept;

class TSecret;

// The secret in the environment variable Name, in UTF-8 on every system (Windows hands its
// programs the environment in the code page, which has no room for most passwords, so it is
// read there as wide text); false when the variable is unset or empty.
bool EnvironmentSecret(const char* Name, TSecret& Value);

class TSecret {
public:
    TSecret() = default;
    explicit TSecret(std::string Value) : value_(std::move(Value)) {}
    TSecret(const TSecret& Other) : value_(Other.value_) {}
    TSecret(TSecret&& Other) noexcept : value_(std::move(Other.value_)) { Other.Clear(); }
    TSecret& operator=(TSecret Other) noexcept {
        Clear();
        value_.swap(Other.value_);
        return *this;
    }
    ~TSecret() { Clear(); }

    const std::string& Value() const { return value_; }
    std::string& Value() { return value_; }
    bool Empty() const { return value_.empty(); }
    void Append(std::string_view Text) {
        // Growing would leave the old copy behind: reserve first.
        Reserve(value_.size() + Text.size());
        value_.append(Text);
    }
    void Reserve(std::size_t Size) {
        if (Size <= value_.capacity()) return;
        std::string bigger;
        bigger.reserve(Size);
        bigger.assign(value_);
        Clear();
        value_.swap(bigger);
    }
    // Zeroes the text's whole buffer, then empties it.
    void Clear() {
        if (value_.capacity() > 0) SecureZero(value_.data(), value_.capacity());
        value_.clear();
    }

private:
    std::string value_;
};

} // namespace quillo
