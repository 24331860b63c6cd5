// The recipient argument read as an address list (RFC 5322): one or more mailboxes, with or
// without display names, and groups. Each mailbox becomes one entry of the To line and one
// RCPT TO.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillo {

struct TListMailbox {
    std::string Address; // the address as it goes between "<" and ">" in RCPT TO
    std::string Name;    // the display name as written (may be empty)
    // The entry of the To line: Prefix, then the mailbox (display name and address, the part a
    // display-name encoder may rewrite), then Suffix. A group's "name:" and ";" are kept in
    // Prefix and Suffix, and a group without members rides along with a neighbour.
    std::string Prefix;
    std::string Mailbox;
    std::string Suffix;

    std::string Entry() const { return Prefix + Mailbox + Suffix; }
};

// Reads Text as an address list. A mailbox written as a bare address, or as "name <address>",
// keeps its text as written (less surrounding blanks and comments) when that text already
// yields its address; otherwise the entry is written anew. Beyond RFC 5322, a bare local part
// without "@domain" (a local user such as "root") is an address, bytes above 0x7F may stand in
// names and addresses (RFC 6532), and empty list members are skipped. False, with Why set,
// when Text is not such a list; an empty Out (a list of empty groups only) is left to the
// caller to refuse.
bool ParseAddressList(std::string_view Text, std::vector<TListMailbox>& Out, std::string& Why);

} // namespace quillo
