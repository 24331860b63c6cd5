// Pure parts of the transport: reply numbers, NthWord, the error check and its texts, the
// errno mapping and the timer.
#include "net/Psock.h"
#include "net/SocketErrors.h"
#include "net/posix/SocketErrno.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netdb.h>
#include <optional>
#include <vector>

using namespace quillo;

// Each row pins the number ReplyNumberOf reads from a line's leading digits, or, where the number
// is nullopt, an ERangeError. A line with no leading digit, including "-5" and the empty line,
// gives 0. Values above 32767 raise, as "32768" shows. Values past the 32-bit range give 0 instead
// of raising. Only the first ten digits are read: "12345678901" becomes 1234567890, which raises.
// Ten nines, 9999999999, pass the 32-bit range and give 0.
TEST(ReplyNumberOf, LeadingDigits) {
    struct Row {
        const char* line;
        std::optional<int> number; // nullopt: range error
    };
    const Row rows[] = {
        {"250 Requested mail action okay\r\n", 250},
        {"354-Start mail input\r\n", 354},
        {"221\r\n", 221},
        {"Hello there\r\n", 0},
        {"", 0},
        {"-5 minus is no digit\r\n", 0},
        {"0250 leading zero\r\n", 250},
        {"32767 largest\r\n", 32767},
        {"32768 one too many\r\n", std::nullopt},
        {"2147483647\r\n", std::nullopt},
        {"2147483648\r\n", 0},             // beyond the 32-bit range
        {"12345678901\r\n", std::nullopt}, // only ten digits count: 1234567890
        {"99999999999\r\n", 0},            // ten nines exceed the 32-bit range
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        if (row.number)
            EXPECT_EQ(ReplyNumberOf(row.line), *row.number);
        else
            EXPECT_THROW(ReplyNumberOf(row.line), ERangeError);
    }
}

// Words are 1-based fields between single delimiters, and empty fields count: in "a,,b", field 2
// is "" and field 3 is "b". A field number of 0, or one past the last field, gives "". Only the
// given delimiter splits, so in "a<b>c" split on '<', field 2 keeps ">c".
TEST(NthWord, Fields) {
    struct Row {
        const char* text;
        char delimiter;
        int n;
        const char* word;
    };
    const Row rows[] = {
        {"Taro <taro@example.jp>", '<', 2, "taro@example.jp>"},
        {"taro@example.jp>", '>', 1, "taro@example.jp"},
        {"Taro <taro@example.jp>", '<', 1, "Taro "},
        {"a,,b", ',', 2, ""},
        {"a,,b", ',', 3, "b"},
        {"a,,b", ',', 4, ""},
        {"abc", ',', 1, "abc"},
        {"", ',', 1, ""},
        {"a,b", ',', 0, ""},
        {",a", ',', 1, ""},
        {",a", ',', 2, "a"},
        {"abc", ',', 2, ""},
        {"a,b,", ',', 3, ""},
        {"a<b>c", '<', 2, "b>c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " #" + std::to_string(row.n));
        EXPECT_EQ(NthWord(row.text, row.delimiter, row.n), row.word);
    }
}

// ErrorManager reads the pending error that SetLastSocketError planted. For a reported number it
// calls OnError once with that number and its text, then raises ESockError with the same text. A
// number missing from the table gets the "Unknown Error No." text. Would-block (10035), 10000 and
// 0 raise nothing, and in that case ErrorManager returns "". LastErrorNo takes the pending number
// in every row, reported or not.
TEST(ErrorManager, PendingErrorGivesTextAndOnError) {
    struct Row {
        int pending;
        const char* message; // nullptr: nothing raised
    };
    const Row rows[] = {
        {10061, "10061:Connection refused"},
        {10057, "10057:Socket is not connected"},
        {10099, "Unknown Error No. 10099"},
        {11004, "11004:Valid name, no data record of requested type"},
        {10004, "10004:Interrupted system call"},
        {10035, nullptr}, // would-block: the caller carries on
        {10000, nullptr}, // up to 10000: never reported
        {0, nullptr},
    };
    TPowersock sock;
    std::vector<std::pair<int, std::string>> seen;
    // The handler checks that Sender is the transport itself, and records each call so the test
    // can count calls per row.
    sock.OnError = [&](TComponent* Sender, std::uint16_t Errno, const std::string& Errmsg) {
        EXPECT_EQ(Sender, &sock);
        seen.emplace_back(Errno, Errmsg);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pending);
        // The list is emptied for each row, so the size check counts only that row's calls.
        seen.clear();
        SetLastSocketError(row.pending);
        if (row.message) {
            try {
                sock.ErrorManager(WsaEWouldBlock);
                ADD_FAILURE() << "no exception";
            } catch (const ESockError& e) {
                EXPECT_EQ(e.Message(), row.message);
            }
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].first, row.pending);
            EXPECT_EQ(seen[0].second, row.message);
        } else {
            EXPECT_EQ(sock.ErrorManager(WsaEWouldBlock), "");
            EXPECT_TRUE(seen.empty());
        }
        EXPECT_EQ(sock.LastErrorNo, row.pending);
    }
    // The pending error is put back to 0, so no later test starts with this one's leftover.
    SetLastSocketError(0);
}

// When OnError itself throws, its exception leaves ErrorManager and the ESockError is never
// raised. ESockError is caught first, so a socket error is told apart from the handler's
// Exception.
TEST(ErrorManager, ExceptionFromOnErrorTravelsInstead) {
    TPowersock sock;
    sock.OnError = [](TComponent*, std::uint16_t, const std::string&) {
        throw Exception("from the handler");
    };
    SetLastSocketError(10054);
    try {
        sock.ErrorManager(WsaEWouldBlock);
        ADD_FAILURE() << "no exception";
    } catch (const ESockError&) {
        ADD_FAILURE() << "the socket error was raised instead of the handler's";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "from the handler");
    }
    SetLastSocketError(0);
}

// The text for 0 is empty. A known number gives "number:text", and a number missing from the table
// gives "Unknown Error No. n".
TEST(SocketErrorStr, Table) {
    TPowersock sock;
    EXPECT_EQ(sock.SocketErrorStr(0), "");
    EXPECT_EQ(sock.SocketErrorStr(10065), "10065:No route to Host");
    EXPECT_EQ(sock.SocketErrorStr(10047), "10047:Address family not supported by protocol family");
    EXPECT_EQ(sock.SocketErrorStr(11003), "11003:Non-Recoverable error: FORMERR, REFUSED, NOTIMP");
    EXPECT_EQ(sock.SocketErrorStr(10072), "Unknown Error No. 10072");
}

// Several errno values share one number: EWOULDBLOCK, EAGAIN and EINPROGRESS all give 10035, and
// ECONNRESET and EPIPE both give 10054. An errno with no mapping comes back as UnmappedErrnoBase
// plus itself, as EIO shows.
TEST(WinsockErrorOf, MapsErrnoOntoWinsockNumbers) {
    const std::pair<int, int> rows[] = {
        {0, 0},
        {EWOULDBLOCK, 10035},
        {EAGAIN, 10035},
        {EINPROGRESS, 10035},
        {EALREADY, 10037},
        {ENOTCONN, 10057},
        {ECONNREFUSED, 10061},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ETIMEDOUT, 10060},
        {EHOSTUNREACH, 10065},
        {ENETUNREACH, 10051},
        {EADDRINUSE, 10048},
        {EBADF, 10009},
        {EINTR, 10004},
        {EMFILE, 10024},
        {ENOBUFS, 10055},
        {EIO, UnmappedErrnoBase + EIO},
    };
    for (auto [errnum, number] : rows) {
        SCOPED_TRACE(errnum);
        EXPECT_EQ(WinsockErrorOf(errnum), number);
    }
}

// Name-lookup failures become the lookup numbers whose texts the error table holds.
TEST(WinsockLookupErrorOf, MapsLookupFailures) {
    // These rows pass 0 as the second argument. EAI_MEMORY shares 10055 with ENOBUFS, and
    // EAI_SERVICE shares 11003 with EAI_FAIL.
    const std::pair<int, int> rows[] = {
        {0, 0},
        {EAI_NONAME, 11001},
        {EAI_AGAIN, 11002},
        {EAI_FAIL, 11003},
        {EAI_ADDRFAMILY, 11004},
        {EAI_MEMORY, 10055},
        {EAI_SERVICE, 11003},
    };
    for (auto [code, number] : rows) {
        SCOPED_TRACE(code);
        EXPECT_EQ(WinsockLookupErrorOf(code, 0), number);
    }
    // For EAI_SYSTEM the second argument is taken as an errno and mapped as WinsockErrorOf does:
    // ECONNREFUSED gives 10061.
    EXPECT_EQ(WinsockLookupErrorOf(EAI_SYSTEM, ECONNREFUSED), 10061);
    TPowersock sock;
    // Every lookup number this mapping produces must have its own table text. The test uses rfind
    // at position 0 as a prefix test for "number:", which rules out the "Unknown Error" fallback.
    for (int number : {11001, 11002, 11003, 11004}) {
        EXPECT_EQ(sock.SocketErrorStr(number).rfind(std::to_string(number) + ":", 0), 0u)
            << sock.SocketErrorStr(number);
    }
}

// A new timer is enabled with an interval of 1000. It is armed only once it is enabled, has a
// nonzero interval and has an OnTimer handler. DeliverDueTick returns whether it delivered a tick
// at the given time.
TEST(TThreadTimer, TicksOnlyWhenEnabledWithIntervalAndHandler) {
    using Clock = TThreadTimer::Clock;
    TThreadTimer timer;
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_FALSE(timer.Armed()); // no OnTimer yet

    int ticks = 0;
    timer.SetOnTimer([&](TObject* Sender) {
        EXPECT_EQ(Sender, &timer);
        ++ticks;
    });
    EXPECT_TRUE(timer.Armed());
    // Right after arming, nothing is due at the current time, but a time two seconds on is past
    // the 1000 interval, so one tick goes out.
    EXPECT_FALSE(timer.DeliverDueTick(Clock::now()));
    EXPECT_TRUE(timer.DeliverDueTick(Clock::now() + std::chrono::seconds(2)));
    EXPECT_EQ(ticks, 1);

    timer.SetInterval(0); // an interval of 0 arms nothing
    EXPECT_FALSE(timer.Armed());
    EXPECT_FALSE(timer.DeliverDueTick(Clock::now() + std::chrono::hours(1)));
    timer.SetInterval(50);
    // Disabling disarms the timer. Enabling it again re-arms it, because the interval of 50 and
    // the handler are still set. None of these changes delivers a tick by itself.
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Armed());
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Armed());
    EXPECT_EQ(ticks, 1);

    // A handler that raises does not reach the one who delivers the tick.
    timer.SetOnTimer([](TObject*) { throw Exception("tick"); });
    // DeliverDueTick swallows the handler's exception.
    EXPECT_NO_THROW(timer.DeliverDueTick(Clock::now() + std::chrono::seconds(1)));
}
