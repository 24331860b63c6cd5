// Character sets through the system's code page tables (MultiByteToWideChar and back).
#include "platform/Charset.h"

#include "platform/win/Win32.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace quillo {

namespace {

std::string Squeezed(std::string_view Name) {
    std::string u;
    for (const char c : Name)
        if (c != '-' && c != '_')
            u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// The code page number of a charset name; 0 when there is none.
UINT CodePageNumber(std::string_view Name) {
    const std::string u = Squeezed(Name);
    if (u == "UTF8") return CP_UTF8;
    if (u == "CP932" || u == "SHIFTJIS" || u == "SJIS" || u == "WINDOWS31J" || u == "MSKANJI")
        return 932;
    if (u == "EUCJP" || u == "EUCJPMS") return 20932;
    if (u == "ISO2022JP") return 50220;
    if (u == "ASCII" || u == "USASCII" || u == "ANSIX3.41968") return 20127;
    if (u.rfind("ISO8859", 0) == 0 && u.size() > 7)
        return static_cast<UINT>(28590 + std::atoi(u.c_str() + 7));
    for (const char* prefix : {"WINDOWS", "CP"}) {
        const std::size_t n = std::strlen(prefix);
        if (u.rfind(prefix, 0) == 0 && u.size() > n &&
            u.find_first_not_of("0123456789", n) == std::string::npos)
            return static_cast<UINT>(std::atoi(u.c_str() + n));
    }
    return 0;
}

struct TPair {
    UINT To, From;
};

TPair* Pair(void* P) {
    return static_cast<TPair*>(P);
}

} // namespace

std::string LocaleCodeset() {
    const UINT acp = ::GetACP();
    if (acp == CP_UTF8) return "UTF-8";
    if (acp == 932) return "CP932";
    return "windows-" + std::to_string(acp);
}

std::string TextCodeset() {
    return "UTF-8";
}

bool WriteText(std::FILE* Stream, std::string_view Text) {
    std::fflush(Stream);
    const HANDLE h = ::GetStdHandle(Stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode)) {
        const std::wstring wide = win::Widen(Text);
        std::wstring out;
        out.reserve(wide.size());
        for (const wchar_t c : wide) {
            if (c == L'\n') out += L'\r';
            out += c;
        }
        DWORD done = 0;
        for (std::size_t at = 0; at < out.size(); at += done) {
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(out.size() - at, 8192));
            if (!::WriteConsoleW(h, out.data() + at, n, &done, nullptr) || done == 0) return false;
        }
        return true;
    }
    // A pipe or a file: the code page other programs read it in, never a look-alike.
    std::string bytes;
    if (::GetACP() == CP_UTF8) {
        bytes.assign(Text);
    } else {
        const std::wstring wide = win::Widen(Text);
        const int size = static_cast<int>(wide.size());
        const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size,
                                            nullptr, 0, nullptr, nullptr);
        bytes.assign(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
        if (n > 0)
            ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes.data(), n,
                                  nullptr, nullptr);
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), Stream) == bytes.size() &&
           std::fflush(Stream) == 0;
}

TCharsetConverter::TCharsetConverter(const char* To, const char* From) : cd_(nullptr) {
    const UINT to = CodePageNumber(To), from = CodePageNumber(From);
    if (to && from && ::IsValidCodePage(to) && ::IsValidCodePage(from)) cd_ = new TPair{to, from};
}

TCharsetConverter::~TCharsetConverter() {
    delete Pair(cd_);
}

bool TCharsetConverter::Ok() const {
    return cd_ != nullptr;
}

namespace {

// The system's CP932 table knows only the Microsoft forms of these JIS X 0208 characters; the
// C library's elsewhere takes both, and a text typed on another system holds the JIS forms.
void FoldToMicrosoftForms(std::wstring& Text) {
    for (auto& c : Text) {
        switch (c) {
        case 0x301C:
            c = 0xFF5E;
            break; // WAVE DASH
        case 0x2016:
            c = 0x2225;
            break; // DOUBLE VERTICAL LINE
        case 0x2212:
            c = 0xFF0D;
            break; // MINUS SIGN
        case 0x00A2:
            c = 0xFFE0;
            break; // CENT SIGN
        case 0x00A3:
            c = 0xFFE1;
            break; // POUND SIGN
        case 0x00AC:
            c = 0xFFE2;
            break; // NOT SIGN
        case 0x2014:
            c = 0x2015;
            break; // EM DASH
        default:
            break;
        }
    }
}

// One piece converted whole, or false when a character in it cannot be read or written.
bool ConvertWhole(std::string_view In, std::string& Out, UINT To, UINT From) {
    if (In.empty()) return true;
    // The system's EUC-JP knows no JIS X 0212 (0x8F and two bytes) and would read its three
    // bytes as three characters.
    if (From == 20932 && In.find('\x8F') != std::string_view::npos) return false;
    const int inSize = static_cast<int>(In.size());
    const int wn = ::MultiByteToWideChar(From, MB_ERR_INVALID_CHARS, In.data(), inSize, nullptr, 0);
    if (wn <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(wn), L'\0');
    ::MultiByteToWideChar(From, MB_ERR_INVALID_CHARS, In.data(), inSize, wide.data(), wn);
    if (To == 932) FoldToMicrosoftForms(wide);
    // UTF-8 takes every character but a lone surrogate, and no default-character arguments.
    const bool utf8 = To == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    const int n = ::WideCharToMultiByte(To, flags, wide.data(), wn, nullptr, 0, nullptr,
                                        utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) return false;
    const std::size_t at = Out.size();
    Out.resize(at + static_cast<std::size_t>(n));
    ::WideCharToMultiByte(To, flags, wide.data(), wn, Out.data() + at, n, nullptr, nullptr);
    return true;
}

} // namespace

std::size_t TCharsetConverter::Append(std::string_view In, std::string& Out,
                                      std::string_view Substitute, const TCodePage& Source) {
    const TPair& p = *Pair(cd_);
    std::size_t substituted = 0;
    // Pieces whole where they convert, character by character where one does not.
    constexpr std::size_t kPiece = 1 << 16;
    std::size_t pos = 0;
    while (pos < In.size()) {
        std::size_t end = pos;
        while (end < In.size() && end - pos < kPiece)
            end += CharLength(In, end, Source);
        if (end > In.size()) end = In.size();
        const std::string_view piece = In.substr(pos, end - pos);
        if (!ConvertWhole(piece, Out, p.To, p.From)) {
            for (std::size_t i = 0; i < piece.size();) {
                const std::size_t n = std::min(CharLength(piece, i, Source), piece.size() - i);
                if (!ConvertWhole(piece.substr(i, n), Out, p.To, p.From)) {
                    Out.append(Substitute);
                    ++substituted;
                }
                i += n;
            }
        }
        pos = end;
    }
    return substituted;
}

} // namespace quillo
