#include "app/BodyFile.h"

#include "app/CommandLine.h"
#include "app/ExitStatus.h"
#include "kanji/Detect.h"
#include "kanji/Kanji.h"
#include "platform/Exceptions.h"
#include "platform/FileIo.h"
#include "platform/Spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace quillo {

namespace {

// A digest of the bytes read, enough to tell a file written between two walks (not meant to
// withstand anyone choosing the bytes). Eight bytes at a time, whatever the pieces it is
// handed, so that a read cut short somewhere else gives the same value.
class TDigest {
public:
    void Add(const char* Data, std::size_t Length) {
        while (Length > 0) {
            if (held_ == 0 && Length >= 8) {
                std::uint64_t word;
                std::memcpy(&word, Data, 8);
                Mix(word);
                Data += 8;
                Length -= 8;
                continue;
            }
            carry_[held_++] = *Data++;
            --Length;
            if (held_ == 8) {
                std::uint64_t word;
                std::memcpy(&word, carry_, 8);
                Mix(word);
                held_ = 0;
            }
        }
    }
    std::uint64_t Value() const {
        std::uint64_t h = h_;
        for (std::size_t i = 0; i < held_; ++i)
            h = (h ^ static_cast<unsigned char>(carry_[i])) * 0x100000001B3ULL;
        return h ^ held_;
    }

private:
    void Mix(std::uint64_t Word) {
        h_ = (h_ ^ Word) * 0x9E3779B97F4A7C15ULL;
        h_ ^= h_ >> 29;
    }
    std::uint64_t h_ = 0xCBF29CE484222325ULL;
    char carry_[8] = {};
    std::size_t held_ = 0;
};

// Read a block at a time; a stretch ends at the last line feed read so far. Small enough
// that the pieces made of a stretch stay well below the allocator's trim threshold: larger
// ones had it give memory back to the system and fault it in again for every stretch.
constexpr std::int32_t Block = 1 << 14;

// A source without a size to its end, never past MaxSize and one more byte, through one
// fixed buffer into the spool (memory while small, then a file without a name). Read gives
// up to Count bytes, 0 at the end; TooLarge is the message for a source over the limit.
template <class TRead>
void Spool(TRead Read, TSpoolStream& Out, std::uint64_t MaxSize, const std::string& TooLarge) {
    constexpr std::size_t kChunk = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    std::uint64_t total = 0;
    for (;;) {
        // At the limit one byte more is asked for, to tell an exact fit from a larger source.
        const std::size_t want =
            total < MaxSize
                ? static_cast<std::size_t>(std::min<std::uint64_t>(MaxSize - total, kChunk))
                : 1;
        const std::size_t n = Read(buffer.get(), want);
        if (n == 0) break;
        if (total >= MaxSize) throw ETooLarge(TooLarge);
        Out.WriteBuffer(buffer.get(), static_cast<std::int32_t>(n));
        total += n;
    }
    Out.SetPosition(0);
}

void ReadStandardInput(TSpoolStream& Out, std::uint64_t MaxSize) {
    Out.What = "Standard input";
    Spool(
        [](char* Buffer, std::size_t Count) -> std::size_t {
            for (;;) {
                const std::int64_t n = ReadBytes(StdinFile(), Buffer, Count);
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno != EINTR)
                    throw EReadError("Standard input cannot be read: " + ErrorText(errno));
            }
        },
        Out, MaxSize,
        "Standard input is larger than " + std::to_string(MaxSize) + " bytes (max_size)");
}

} // namespace

TBodyFile::TBodyFile(const std::string& Path, std::uint64_t MaxSize, const TCodePage& Cp)
    : cp_(Cp) {
    if (Path == "-") {
        held_ = std::make_unique<TSpoolStream>();
        ReadStandardInput(*held_, MaxSize);
        return;
    }
    file_ = std::make_unique<TFileStream>(Path, fmOpenRead | fmShareDenyWrite);
    if (file_->Sequential()) {
        held_ = std::make_unique<TSpoolStream>();
        held_->What = "File " + Path;
        TFileStream& file = *file_;
        Spool(
            [&file](char* Buffer, std::size_t Count) {
                return static_cast<std::size_t>(
                    std::max(file.Read(Buffer, static_cast<std::int32_t>(Count)), 0));
            },
            *held_, MaxSize,
            "File " + Path + " is larger than " + std::to_string(MaxSize) + " bytes (max_size)");
        file_.reset();
    } else {
        CheckSourceSize(*file_, MaxSize);
    }
}

namespace {

// A NUL is no text: a mail cannot carry it as such, and dropping it would change the file
// unseen.
[[noreturn]] void RefuseNul(std::int64_t Offset) {
    throw EBodyUndecodable("the body holds a NUL byte at offset " + std::to_string(Offset) +
                           "; a file that is not text goes as an attachment (the fourth "
                           "argument); nothing was sent");
}

} // namespace

void TBodyFile::Walk(const std::function<void(std::string_view Stretch)>& Stretch) {
    TStream& from = file_ ? static_cast<TStream&>(*file_) : *held_;
    const std::int64_t size = file_ ? file_->MeasuredSize() : held_->Size();
    from.Seek(0, soFromBeginning);
    TDigest digest;
    std::string pending;
    std::int64_t read = 0;
    bool first = true;
    // Only the bytes read last are searched for a line feed: searching everything pending at
    // each block made one long line cost quadratic time.
    std::size_t scanned = 0; // pending's bytes already searched
    std::size_t whole = 0;   // one past pending's last line feed found, 0 for none
    // A line feed is never part of a character in any code page read here, so the text
    // splits after one exactly as the whole text's walk would go on from there.
    const auto flush = [&](std::size_t End) {
        Stretch(MakeCrLf(std::string_view(pending).substr(0, End), cp_));
        pending.erase(0, End);
    };
    while (read < size) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(size - read, Block));
        const std::size_t at = pending.size();
        pending.resize(at + static_cast<std::size_t>(want));
        const std::int32_t n = from.Read(pending.data() + at, want);
        pending.resize(at + static_cast<std::size_t>(std::max(n, 0)));
        if (n <= 0) break;
        digest.Add(pending.data() + at, static_cast<std::size_t>(n));
        std::int64_t nulAt = -1;
        if (!walked_)
            if (const void* nul =
                    std::memchr(pending.data() + at, '\0', static_cast<std::size_t>(n)))
                nulAt = read + (static_cast<const char*>(nul) - (pending.data() + at));
        read += n;
        if (first && pending.size() >= 3) {
            // A UTF-8 byte-order mark says nothing about the text; sent, it would show.
            bom_ = std::string_view(pending).starts_with("\xEF\xBB\xBF");
            if (bom_) {
                pending.erase(0, 3);
                scanned = 0;
            }
            // UTF-16 is never sent from the file as it stands: it is read whole and made UTF-8.
            utf16_ = std::string_view(pending).starts_with("\xFF\xFE") ||
                     std::string_view(pending).starts_with("\xFE\xFF");
            first = false;
        }
        // UTF-16 is made of NUL bytes; other text holds none.
        if (nulAt >= 0 && !utf16_) RefuseNul(nulAt);
        if (const std::size_t lf = std::string_view(pending).substr(scanned).rfind('\n');
            lf != std::string_view::npos)
            whole = scanned + lf + 1;
        scanned = pending.size();
        if (pending.size() >= static_cast<std::size_t>(Block) && whole > 0) {
            flush(whole);
            scanned -= whole;
            whole = 0;
        }
    }
    if (file_) CheckSourceComplete(*file_, read);
    if (const std::size_t lf = pending.rfind('\n'); lf != std::string::npos) flush(lf + 1);
    if (!pending.empty()) {
        std::string last = MakeCrLf(pending, cp_);
        if (!last.ends_with("\r\n")) last += "\r\n";
        Stretch(last);
    }
    if (!walked_) {
        walked_ = true;
        digest_ = digest.Value();
    } else if (file_ && digest.Value() != digest_) {
        throw EReadError("File " + file_->FileName() + " changed while it was read");
    }
}

bool TBodyFile::InLocale(std::string_view InputCharset) {
    bool eightBit = false, escape = false, valid = true, fits = true;
    // Japanese UTF-8 under a Shift_JIS or EUC-JP locale is read whole and found out.
    bool utf8 = cp_.Kind == TCodePageKind::ShiftJis || cp_.Kind == TCodePageKind::EucJp;
    bool threeByte = false;
    // UTF-8 without Japanese and EUC-JP read as Shift_JIS turn into halfwidth katakana.
    bool halfwidth = false, euc = cp_.Kind == TCodePageKind::ShiftJis;
    // Validity and fit split after a line feed as over the whole text: neither is ever part
    // of a character.
    Walk([&](std::string_view Stretch) {
        for (const char c : Stretch) {
            eightBit = eightBit || static_cast<unsigned char>(c) >= 0x80;
            escape = escape || c == '\x1B';
        }
        if (valid) {
            switch (cp_.Kind) {
            case TCodePageKind::Utf8:
                valid = kanji::InvalidUtf8At(Stretch) == std::string_view::npos;
                break;
            case TCodePageKind::ShiftJis:
                valid = kanji::InvalidShiftJisAt(Stretch) == std::string_view::npos;
                break;
            case TCodePageKind::EucJp:
                valid = kanji::InvalidEucJpAt(Stretch) == std::string_view::npos;
                break;
            case TCodePageKind::SingleByte:
                break;
            }
        }
        fits = fits && kanji::FitsJis(Stretch, cp_);
        if (cp_.Kind == TCodePageKind::ShiftJis) {
            halfwidth = halfwidth || kanji::HalfwidthInShiftJis(Stretch);
            euc = euc && kanji::InvalidEucJpAt(Stretch) == std::string_view::npos;
        }
        if (utf8) {
            utf8 = kanji::InvalidUtf8At(Stretch) == std::string_view::npos;
            threeByte = threeByte || kanji::HasThreeByteUtf8(Stretch);
        }
    });
    fitsJis_ = fits;
    if (!kanji::InputCharsetAuto(InputCharset)) return false;
    // A byte-order mark says UTF-8.
    if (bom_) return cp_.Kind == TCodePageKind::Utf8 && valid;
    if (utf16_) return false;
    // 7-bit text with escapes may be ISO-2022-JP, which is made EUC-JP first.
    if (escape && !eightBit) return false;
    if (utf8 && threeByte) return false;
    if (halfwidth && (utf8 || euc)) return false;
    // A single-byte code page (Windows-1252) takes any byte: 8-bit text is found out whole,
    // a Japanese encoding first.
    if (cp_.Kind == TCodePageKind::SingleByte && eightBit) return false;
    return valid && !utf16_;
}

std::string TBodyFile::Bytes(bool& Bom) {
    TStream& from = file_ ? static_cast<TStream&>(*file_) : *held_;
    const std::int64_t size = file_ ? file_->MeasuredSize() : held_->Size();
    from.Seek(0, soFromBeginning);
    std::string text(static_cast<std::size_t>(size), '\0');
    std::int64_t read = 0;
    while (read < size) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(size - read, 1 << 30));
        const std::int32_t n = from.Read(text.data() + read, want);
        if (n <= 0) break;
        read += n;
    }
    if (file_) CheckSourceComplete(*file_, read);
    Bom = TakeTextMark(text) != TTextMark::None;
    return text;
}

void TBodyFile::Lines(const std::function<void(std::string_view Line)>& Line) {
    Walk([&](std::string_view Stretch) {
        const std::string converted = Convert ? Convert(Stretch) : std::string(Stretch);
        const std::string_view text = converted;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t crlf = text.find("\r\n", start);
            if (crlf == std::string_view::npos) {
                Line(text.substr(start));
                break;
            }
            Line(text.substr(start, crlf - start));
            start = crlf + 2;
        }
    });
}

} // namespace quillo
