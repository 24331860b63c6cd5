// Character sets through the C library's iconv and nl_langinfo.
#include "platform/Charset.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace quillo {

std::string LocaleCodeset() {
    // A null result from nl_langinfo becomes an empty string.
    const char* codeset = nl_langinfo(CODESET);
    return codeset ? codeset : "";
}

std::string TextCodeset() {
    return LocaleCodeset();
}

// True only when every byte was written and the flush succeeded.
bool WriteText(std::FILE* Stream, std::string_view Text) {
    return std::fwrite(Text.data(), 1, Text.size(), Stream) == Text.size() &&
           std::fflush(Stream) == 0;
}

namespace {

const auto kNoConversion = reinterpret_cast<iconv_t>(-1);

iconv_t Cd(void* Cd) {
    return static_cast<iconv_t>(Cd);
}

} // namespace

// cd_ may hold iconv_open's failure value. Ok reports this, and the destructor closes only a real
// descriptor.
TCharsetConverter::TCharsetConverter(const char* To, const char* From)
    : cd_(iconv_open(To, From)) {}

TCharsetConverter::~TCharsetConverter() {
    if (Ok()) iconv_close(Cd(cd_));
}

bool TCharsetConverter::Ok() const {
    return Cd(cd_) != kNoConversion;
}

std::size_t TCharsetConverter::Append(std::string_view In, std::string& Out,
                                      std::string_view Substitute, const TCodePage& Source) {
    std::size_t substituted = 0;
    std::size_t pos = 0;
    std::size_t used = Out.size();
    // Resets the converter's shift state so that nothing from an earlier call carries over.
    iconv(Cd(cd_), nullptr, nullptr, nullptr, nullptr);
    while (pos < In.size()) {
        // With under 64 bytes free, the output grows by twice the unread input plus 64.
        if (Out.size() - used < 64) Out.resize(Out.size() + (In.size() - pos) * 2 + 64);
        char* in = const_cast<char*>(In.data()) + pos;
        std::size_t inLeft = In.size() - pos;
        char* o = Out.data() + used;
        std::size_t oLeft = Out.size() - used;
        const std::size_t r = iconv(Cd(cd_), &in, &inLeft, &o, &oLeft);
        used = static_cast<std::size_t>(o - Out.data());
        pos = In.size() - inLeft;
        // E2BIG only means the output is full; the loop then grows it and goes on. Any other
        // failure writes Substitute and skips one character of Source's code page.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            if (Out.size() - used < Substitute.size()) Out.resize(used + Substitute.size() + 64);
            std::memcpy(Out.data() + used, Substitute.data(), Substitute.size());
            used += Substitute.size();
            pos += CharLength(In, pos, Source);
            ++substituted;
            // Start afresh after the character that was skipped.
            iconv(Cd(cd_), nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Drops the spare room left by the growth steps.
    Out.resize(used);
    return substituted;
}

} // namespace quillo
