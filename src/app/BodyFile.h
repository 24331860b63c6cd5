// A body file (-f=) read as it is sent, so that its text is never held whole: each walk
// reads it from the start through the file's read-ahead, a stretch of whole lines at a time,
// makes the line ends CR LF, converts the stretch and hands on its lines. A source that can
// be read only once (standard input, a pipe, a /proc file) is held as it was read, once (past
// a few MiB in a file without a name in the temporary folder), and walked the same way.
#pragma once

#include "platform/CodePage.h"
#include "platform/FileStream.h"
#include "platform/Spool.h"
#include "smtp/Nmsmtp.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillo {

class TBodyFile : public TBodySource {
public:
    // Opens Path as a body file is opened (shared with readers only), "-" being standard
    // input: EFOpenError when it cannot be, ETooLarge when it is larger than MaxSize (a source
    // without a size is read now, and only until it passes the limit), EReadError when it
    // cannot be read.
    TBodyFile(const std::string& Path, std::uint64_t MaxSize, const TCodePage& Cp);

    // The first walk: reads the source through, as the later ones will, and tells whether
    // its text can be read in the locale's own encoding as it is sent: with InputCharset
    // "auto", text valid in that encoding, not ISO-2022-JP. Any other is for the caller to
    // find out from Bytes(). A file that gives less than its size raises EReadError.
    bool InLocale(std::string_view InputCharset);
    // Whether every character fits ISO-2022-JP, found on the first walk.
    bool FitsJis() const { return fitsJis_; }
    // The whole text as it was read, without a leading byte-order mark (Bom tells whether
    // there was one), UTF-16 text made UTF-8.
    std::string Bytes(bool& Bom);

    // How a stretch of whole lines is converted for the mail; unset, it stays as it is.
    std::function<std::string(std::string_view)> Convert;

    // Each line of the converted text. A file that gave other bytes than on the first walk
    // (it shrank, or was written meanwhile) raises EReadError naming it, after the last line.
    void Lines(const std::function<void(std::string_view Line)>& Line) override;

private:
    // Calls Stretch for each stretch of whole lines of the text with CR LF line ends, the
    // last one ended with CR LF where the text has no line end of its own.
    void Walk(const std::function<void(std::string_view Stretch)>& Stretch);

    std::unique_ptr<TFileStream> file_;  // a file with a size, read at each walk
    std::unique_ptr<TSpoolStream> held_; // or what a source without one gave
    TCodePage cp_;
    std::uint64_t digest_ = 0; // of the bytes read on the first walk
    bool walked_ = false;
    bool bom_ = false;
    bool utf16_ = false;
    bool fitsJis_ = true;
};

} // namespace quillo
