// A small reader of RFC 2047 header values, written apart from the encoders, to judge what
// they wrote by what a reader shows. It is as lenient as the loosest real readers: Python's
// email package decodes an encoded word inside a word and inside a quoted string, mutt one
// with blanks in its text. So anything it decodes, some reader decodes; text the user typed
// must never look like that. Header-only, so the fuzz targets can use it too.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<iconv.h>)
#include <iconv.h>
#else
// MinGW has no iconv: the platform's own CP932 table reads the two-byte codes there.
#include "platform/CodePage.h"
#endif

namespace quillo::test {

// One encoded word as a reader finds it: "=?" charset "?" B or Q "?" text "?=".
struct TEncodedWord {
    std::size_t At = 0;     // where "=?" starts
    std::size_t Length = 0; // up to and with "?="
    std::string_view Charset;
    char Encoding = 'B'; // upper case
    std::string_view Text;
};

// The encoded word starting at At, if one does: the charset runs to the next "?", then one
// of B, b, Q, q and "?", then the text to the first "?=".
inline bool EncodedWordAt(std::string_view Value, std::size_t At, TEncodedWord& Word) {
    if (Value.substr(At, 2) != "=?") return false;
    const std::size_t q = Value.find('?', At + 2);
    if (q == std::string_view::npos || q + 2 >= Value.size() || Value[q + 2] != '?') return false;
    const char e = Value[q + 1];
    if (e != 'B' && e != 'b' && e != 'Q' && e != 'q') return false;
    const std::size_t end = Value.find("?=", q + 3);
    if (end == std::string_view::npos) return false;
    Word.At = At;
    Word.Length = end + 2 - At;
    Word.Charset = Value.substr(At + 2, q - At - 2);
    Word.Encoding = e == 'b' || e == 'B' ? 'B' : 'Q';
    Word.Text = Value.substr(q + 3, end - q - 3);
    return true;
}

inline std::vector<TEncodedWord> FindEncodedWords(std::string_view Value) {
    std::vector<TEncodedWord> words;
    TEncodedWord w;
    for (std::size_t at = Value.find("=?"); at != std::string_view::npos;) {
        if (EncodedWordAt(Value, at, w)) {
            words.push_back(w);
            at = Value.find("=?", at + w.Length);
        } else {
            at = Value.find("=?", at + 1);
        }
    }
    return words;
}

// Base64 as readers take it: characters outside the alphabet are skipped, "=" ends it.
inline std::string DecodeBase64(std::string_view Text) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (const char c : Text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        if (v < 0) continue;
        acc = (acc << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// The bytes an encoded word stands for.
inline std::string WordBytes(const TEncodedWord& Word) {
    if (Word.Encoding == 'B') return DecodeBase64(Word.Text);
    std::string out;
    const auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    for (std::size_t i = 0; i < Word.Text.size(); ++i) {
        const char c = Word.Text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < Word.Text.size() && hex(Word.Text[i + 1]) >= 0 &&
                   hex(Word.Text[i + 2]) >= 0) {
            out += static_cast<char>(hex(Word.Text[i + 1]) * 16 + hex(Word.Text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// ISO-2022-JP to UTF-8, with the characters CP932 gives rows 1 to 94 (JIS X 0208, NEC row 13,
// the NEC-selected kanji), through glibc's CP932 table. ESC ( B and ESC ( J switch to ASCII,
// ESC $ B and ESC $ @ to two-byte codes; what cannot be read becomes U+FFFD.
inline std::string JisToUtf8(std::string_view Jis) {
    std::string out;
    std::string run; // Shift_JIS bytes of two-byte codes not yet converted
#if !__has_include(<iconv.h>)
    const auto Flush = [&] {
        out += CodePageToUtf8(run, CodePageOf("CP932"));
        run.clear();
    };
#else
    static const iconv_t cd = iconv_open("UTF-8", "CP932");
    const auto Flush = [&] {
        char* in = run.data();
        std::size_t inLeft = run.size();
        while (inLeft > 0) {
            char buffer[256];
            char* o = buffer;
            std::size_t oLeft = sizeof buffer;
            const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
            out.append(buffer, static_cast<std::size_t>(o - buffer));
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
                out += "\xEF\xBF\xBD";
                const std::size_t skip = inLeft < 2 ? inLeft : 2;
                in += skip;
                inLeft -= skip;
            }
        }
        run.clear();
    };
#endif
    const auto Graphic = [](unsigned char c) { return c >= 0x21 && c <= 0x7E; };
    bool wide = false;
    for (std::size_t i = 0; i < Jis.size();) {
        const auto c = static_cast<unsigned char>(Jis[i]);
        if (c == 0x1B) {
            const std::string_view seq = Jis.substr(i + 1, 2);
            if (seq == "(B" || seq == "(J" || seq == "$B" || seq == "$@") {
                wide = seq[0] == '$';
                i += 3;
                continue;
            }
        }
        if (wide && Graphic(c) && i + 1 < Jis.size() &&
            Graphic(static_cast<unsigned char>(Jis[i + 1]))) {
            const auto c2 = static_cast<unsigned char>(Jis[i + 1]);
            run += static_cast<char>(((c + 1) >> 1) + (c <= 0x5E ? 0x70 : 0xB0));
            run += static_cast<char>(c & 1 ? c2 + (c2 <= 0x5F ? 0x1F : 0x20) : c2 + 0x7E);
            i += 2;
            continue;
        }
        Flush();
        if (c >= 0x80 || (wide && Graphic(c)) || c == 0x1B)
            out += "\xEF\xBF\xBD";
        else
            out += static_cast<char>(c);
        ++i;
    }
    Flush();
    return out;
}

// The text an encoded word shows, in UTF-8. Other charsets show their bytes as they are
// (Python reads an unknown charset as ASCII): either way the word's "=?...?=" is gone.
inline std::string WordText(const TEncodedWord& Word) {
    std::string cs(Word.Charset);
    for (char& c : cs)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::string bytes = WordBytes(Word);
    return cs == "ISO-2022-JP" ? JisToUtf8(bytes) : bytes;
}

enum class THeaderKind {
    Unstructured, // Subject: every blank counts
    Phrase,       // a display name: quoted strings unquoted, blanks between words one blank
};

// What a reader shows of a header value (what follows the field name and ": "): lines unfolded,
// encoded words decoded (the blanks between two of them dropped), and for a phrase the quoted
// strings unquoted, runs of blanks outside them one blank and none at either end.
inline std::string ReadHeader(std::string_view Value, THeaderKind Kind) {
    std::string unfolded;
    // A value that starts on the next line: that fold and its blank only part it from the
    // field name, as readers see it.
    std::size_t from = 0;
    if (Value.substr(0, 2) == "\r\n" && Value.size() > 2 && (Value[2] == ' ' || Value[2] == '\t'))
        from = 3;
    for (std::size_t i = from; i < Value.size(); ++i) {
        if (Value.substr(i, 2) == "\r\n" && i + 2 < Value.size() &&
            (Value[i + 2] == ' ' || Value[i + 2] == '\t')) {
            ++i;
            continue;
        }
        unfolded += Value[i];
    }
    const std::string_view v = unfolded;
    const bool phrase = Kind == THeaderKind::Phrase;
    std::string out;
    std::string blanks;     // blanks seen since the last piece of text
    bool afterWord = false; // the last piece was an encoded word
    const auto Text = [&](std::string_view Piece, bool IsWord) {
        if (!phrase)
            out += IsWord && afterWord ? "" : blanks;
        else if (!blanks.empty() && !(IsWord && afterWord) && !out.empty())
            out += ' ';
        blanks.clear();
        out += Piece;
        afterWord = IsWord;
    };
    TEncodedWord w;
    for (std::size_t i = 0; i < v.size();) {
        const char c = v[i];
        if (c == ' ' || c == '\t') {
            blanks += c;
            ++i;
        } else if (EncodedWordAt(v, i, w)) {
            Text(WordText(w), true);
            i += w.Length;
        } else if (phrase && c == '"') {
            // A quoted string; Python decodes encoded words inside it as well.
            std::string inner;
            for (++i; i < v.size() && v[i] != '"';) {
                if (v[i] == '\\' && i + 1 < v.size()) {
                    inner += v[i + 1];
                    i += 2;
                } else if (EncodedWordAt(v, i, w)) {
                    inner += WordText(w);
                    i += w.Length;
                } else {
                    inner += v[i++];
                }
            }
            ++i; // the closing quote
            Text(inner, false);
        } else {
            Text(v.substr(i, 1), false);
            ++i;
        }
    }
    if (!phrase) out += blanks;
    return out;
}

} // namespace quillo::test
