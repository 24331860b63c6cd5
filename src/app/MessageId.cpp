/*
 * Builds a Message-ID from the UTC time, the process id and 64 random bits, with a domain taken
 * from the sender's address when it passes a syntax check, else from the machine name, else
 * "localhost". UsableDomain makes that check, and RandomBits takes the bits from FillRandom, using
 * std::random_device when FillRandom gives fewer bytes than asked.
 */
#include "app/MessageId.h"

#include "platform/Machine.h"
#include "platform/RandomBytes.h"
#include "platform/TimeZone.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>

namespace quillo {

namespace {

// A domain that can stand after "@" in a message id: a dot-atom, or an address literal
// without blanks, brackets or controls inside.
bool UsableDomain(std::string_view Domain) {
    // An empty domain, or one over 255 characters, is refused before any character is looked at.
    if (Domain.empty() || Domain.size() > 255) return false;
    // A leading bracket means an address literal, which needs at least one character between the
    // brackets: "[]" fails.
    if (Domain.front() == '[')
        return Domain.size() > 2 && Domain.back() == ']' &&
               std::all_of(Domain.begin() + 1, Domain.end() - 1, [](char c) {
                   return c > 0x20 && c < 0x7F && c != '[' && c != ']' && c != '\\';
               });
    // A dot-atom may not start or end with a dot or hold an empty label, so "a..b" and ".example"
    // both fail.
    if (Domain.front() == '.' || Domain.back() == '.' ||
        Domain.find("..") != std::string_view::npos)
        return false;
    return std::all_of(Domain.begin(), Domain.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
               std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
    });
}

std::uint64_t RandomBits() {
    std::uint64_t bits = 0;
    // Only a full 8 bytes counts; otherwise two random_device draws are joined, the first shifted
    // into the upper 32 bits.
    if (FillRandom(&bits, sizeof bits) == sizeof bits) return bits;
    std::random_device device;
    return std::uint64_t{device()} << 32 | device();
}

} // namespace

std::string NewMessageId(std::string_view FromAddress, std::time_t Now) {
    // Only the text after the last '@' is taken, so an address without '@' gives an empty domain
    // and falls back to the machine name.
    const std::size_t at = FromAddress.rfind('@');
    std::string domain(at == std::string_view::npos ? std::string_view()
                                                    : FromAddress.substr(at + 1));
    if (!UsableDomain(domain)) {
        domain = MachineName();
        if (!UsableDomain(domain)) domain = "localhost";
    }
    const std::tm utc = UtcTime(Now);
    // 80 bytes hold the 14 time digits, two dots, the process id and the 16 hex digits with room
    // to spare.
    char text[80];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%ld.%016llx", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ProcessId(),
                  static_cast<unsigned long long>(RandomBits()));
    std::string id = "<";
    id += text;
    id += '@';
    id += domain;
    id += '>';
    return id;
}

} // namespace quillo
