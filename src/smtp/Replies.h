// Reply numbers of the SMTP dialogue and the thresholds the client decides by. A reply without
// a number counts as 0 (the client checks for an empty reply before it gets here).
#pragma once

namespace quillo {

// 4xx and 5xx: the command failed.
constexpr bool ReplyFailed(int Code) {
    return Code >= 400;
}
// 4xx: a transient failure; the same command may succeed later.
constexpr bool ReplyTransient(int Code) {
    return Code >= 400 && Code < 500;
}
// HELO goes on only after a completion reply (below 300).
constexpr bool HeloAccepted(int Code) {
    return Code < 300;
}
// A RCPT reply above 300 reports the recipient to OnRecipientNotFound.
constexpr bool RecipientNotFound(int Code) {
    return Code > 300;
}
// QUIT fails above 339: 354 and every failure, not 2xx or 3xx closings below it.
constexpr bool QuitRefused(int Code) {
    return Code > 339;
}
// VRFY confirms a name with 250 or 251 (and anything below).
constexpr bool NameVerified(int Code) {
    return Code <= 251;
}

} // namespace quillo
