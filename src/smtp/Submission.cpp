/*
 * Reads the capabilities out of an EHLO reply and supplies the names the submission dialogue
 * sends. ParseEhloReply splits each line after the first into words with ReplyText and Words,
 * upper-cases the keyword, and records STARTTLS, PIPELINING, the AUTH mechanisms and the SIZE
 * limit. The mechanisms are stored without duplicates through Offers, which compares in upper case
 * whatever case it is asked in.
 */
#include "smtp/Submission.h"

#include "platform/Machine.h"

#include <algorithm>
#include <cctype>

namespace quillo {

namespace {

std::string Upper(std::string_view Text) {
    std::string out(Text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The reply line's text after the code and its separator, without the line end.
std::string_view ReplyText(std::string_view Line) {
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.remove_suffix(1);
    // Takes the code and a one-byte separator as the first four bytes: "250-PIPELINING" gives
    // "PIPELINING", while "250 " and "250" give nothing.
    return Line.size() > 4 ? Line.substr(4) : std::string_view();
}

// Splits on runs of blanks and tabs, so leading, trailing or doubled separators produce no empty
// words.
std::vector<std::string_view> Words(std::string_view Text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < Text.size()) {
        while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t'))
            ++i;
        std::size_t j = i;
        while (j < Text.size() && Text[j] != ' ' && Text[j] != '\t')
            ++j;
        if (j > i) words.push_back(Text.substr(i, j - i));
        i = j;
    }
    return words;
}

} // namespace

bool TEhloReply::Offers(std::string_view Mechanism) const {
    const std::string wanted = Upper(Mechanism);
    return std::find(AuthMechanisms.begin(), AuthMechanisms.end(), wanted) != AuthMechanisms.end();
}

TEhloReply ParseEhloReply(const std::vector<std::string>& Lines) {
    TEhloReply reply;
    for (std::size_t i = 1; i < Lines.size(); ++i) {
        const std::vector<std::string_view> words = Words(ReplyText(Lines[i]));
        if (words.empty()) continue;
        std::string keyword = Upper(words[0]);
        std::vector<std::string_view> mechanisms(words.begin() + 1, words.end());
        // Old servers write "AUTH=LOGIN PLAIN".
        if (keyword.rfind("AUTH=", 0) == 0) {
            // The text after "AUTH=" becomes the first mechanism; "AUTH=" alone yields an empty
            // one, which the AUTH branch skips.
            mechanisms.insert(mechanisms.begin(), words[0].substr(5));
            keyword = "AUTH";
        }
        if (keyword == "STARTTLS") {
            reply.StartTls = true;
        } else if (keyword == "PIPELINING") {
            reply.Pipelining = true;
        } else if (keyword == "AUTH") {
            for (const std::string_view mechanism : mechanisms)
                if (!mechanism.empty() && !reply.Offers(mechanism))
                    reply.AuthMechanisms.push_back(Upper(mechanism));
        } else if (keyword == "SIZE") {
            // A value that is not all digits, or would pass INT64_MAX, becomes 0, the same as SIZE
            // with no number: "SIZE 35882577" gives 35882577, and "SIZE 10M" gives 0.
            std::int64_t limit = 0;
            if (words.size() > 1) {
                for (char c : words[1]) {
                    if (c < '0' || c > '9' || limit > (INT64_MAX - 9) / 10) {
                        limit = 0;
                        break;
                    }
                    limit = limit * 10 + (c - '0');
                }
            }
            reply.Size = limit;
        }
    }
    return reply;
}

std::string DefaultEhloName(const std::string& LocalAddress) {
    const std::string name = MachineName();
    // A name with a dot is sent as it is; one without, such as "mail", gives way to the local
    // address in brackets.
    if (name.find('.') != std::string::npos) return name;
    return "[" + LocalAddress + "]";
}

const char* MechanismName(TAuthMechanism Mechanism) {
    switch (Mechanism) {
    case TAuthMechanism::Plain:
        return "PLAIN";
    case TAuthMechanism::Login:
        return "LOGIN";
    case TAuthMechanism::XOAuth2:
        return "XOAUTH2";
    case TAuthMechanism::Auto:
        return "auto";
    // None falls through to the "none" after the switch, as does any value outside the
    // enumerators.
    case TAuthMechanism::None:
        break;
    }
    return "none";
}

} // namespace quillo
