// The charset a message goes out in, chosen by the optional charset key, and the recipient
// entry with its display name encoded in it.
#pragma once

#include "kanji/Kanji.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillo {

// The charset key: auto (the default: ISO-2022-JP when every text fits JIS X 0208, else
// UTF-8), iso-2022-jp (the designed bytes for everything) or utf-8.
enum class TCharsetSetting { Iso2022Jp, Utf8, Auto };

// The setting a value of the key names, compared without regard to case and surrounding
// blanks; an empty value is the default. False for any other value.
bool CharsetSettingOf(std::string_view Value, TCharsetSetting& Setting);

// The charset of a message whose texts (in the system code page) are Texts; decided once for
// the whole message.
kanji::TMailCharset ChooseCharset(TCharsetSetting Setting,
                                  std::initializer_list<std::string_view> Texts);

// The display name of a recipient entry "Name <address>": the text before the "<", without
// surrounding blanks; empty for a bare address.
std::string_view RecipientName(std::string_view Entry);

// A recipient entry as it goes into the To line: a display name that is not plain ASCII is
// encoded like the sender's (RFC 2047 words in Charset), one that is plain ASCII with address
// specials becomes a quoted string, and the address part stays as it is. A bare address, a
// plain name, an already quoted name, and an entry holding a CR, LF or NUL (which the client
// refuses) are returned unchanged.
std::string RecipientEntry(std::string_view Entry, kanji::TMailCharset Charset);

} // namespace quillo
