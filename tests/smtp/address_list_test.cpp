#include "smtp/Address.h"
#include "smtp/AddressList.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

struct ListCase {
    const char* Text;
    std::vector<std::string> Addresses;
    std::vector<std::string> Entries; // as they join into the To line
};

// Lists that are taken: what each entry says in the To line and which address it yields.
TEST(AddressList, ReadsMailboxesAndGroups) {
    const ListCase cases[] = {
        // One mailbox keeps its text, so one recipient sends the bytes it always did.
        {"a@example.com", {"a@example.com"}, {"a@example.com"}},
        {"root", {"root"}, {"root"}},
        {"Taro <a@x.test>", {"a@x.test"}, {"Taro <a@x.test>"}},
        {"花子 <hanako@example.com>", {"hanako@example.com"}, {"花子 <hanako@example.com>"}},
        {"\"Yamada, Taro\" <a@x.test>", {"a@x.test"}, {"\"Yamada, Taro\" <a@x.test>"}},
        {"<a@x.test>", {"a@x.test"}, {"<a@x.test>"}},
        {"  a@x.test  ", {"a@x.test"}, {"a@x.test"}},
        {"Dr. Taro <a@x.test>", {"a@x.test"}, {"Dr. Taro <a@x.test>"}},
        {"user@[IPv6:2001:db8::1]", {"user@[IPv6:2001:db8::1]"}, {"user@[IPv6:2001:db8::1]"}},
        // The client's "prefix:address" form, and a name with a bare comma, as one whole
        // argument: no list could be meant.
        {"SMTP:a@x.test", {"a@x.test"}, {"SMTP:a@x.test"}},
        {"Yamada, Taro <a@x.test>", {"a@x.test"}, {"Yamada, Taro <a@x.test>"}},
        // Written anew where the text as written would not yield its address.
        {"a@x.test (Taro)", {"a@x.test"}, {"a@x.test"}},
        {"Taro < a@x.test >", {"a@x.test"}, {"Taro <a@x.test>"}},
        {"\"a:b\"@x.test", {"\"a:b\"@x.test"}, {"<\"a:b\"@x.test>"}},
        // Lists.
        {"Taro <a@x.test>, Jiro <b@y.test>",
         {"a@x.test", "b@y.test"},
         {"Taro <a@x.test>", "Jiro <b@y.test>"}},
        {"a@x.test,b@y.test,", {"a@x.test", "b@y.test"}, {"a@x.test", "b@y.test"}},
        {"\"Yamada, Taro\" <a@x.test>, b@y.test",
         {"a@x.test", "b@y.test"},
         {"\"Yamada, Taro\" <a@x.test>", "b@y.test"}},
        // Groups keep their name and ";" around their members, which go in "<...>".
        {"Team: a@x.test, Jiro <b@y.test>;",
         {"a@x.test", "b@y.test"},
         {"Team: <a@x.test>", "Jiro <b@y.test>;"}},
        {"c@z.test, Team: a@x.test;", {"c@z.test", "a@x.test"}, {"c@z.test", "Team: <a@x.test>;"}},
        {"undisclosed-recipients:;, a@x.test",
         {"a@x.test"},
         {"undisclosed-recipients:;,<a@x.test>"}},
        {"a@x.test, Nobody:;", {"a@x.test"}, {"<a@x.test>,Nobody:;"}},
        {"G:;, Team: a@x.test;", {"a@x.test"}, {"G:;,Team: <a@x.test>;"}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.Text);
        std::vector<TListMailbox> list;
        std::string why;
        ASSERT_TRUE(ParseAddressList(c.Text, list, why)) << why;
        std::vector<std::string> addresses, entries;
        for (const TListMailbox& m : list) {
            addresses.push_back(m.Address);
            entries.push_back(m.Entry());
            EXPECT_EQ(ExtractAddressOf(m.Entry()), m.Address);
        }
        EXPECT_EQ(addresses, c.Addresses);
        EXPECT_EQ(entries, c.Entries);
    }
}

// What is not an address list is refused, with a reason that points at the fault.
TEST(AddressList, RefusesWhatIsNoList) {
    const std::pair<const char*, const char*> cases[] = {
        {"<a@x.test> NOTIFY=NEVER", "after an address"},
        {"a@x.test> SIZE=1", "after an address"},
        {"Taro <a@x.test>garbage", "after an address"},
        {"Taro Yamada", "a name without an address"},
        {"Yamada, b@y.test", "has no domain"},
        {"Yamada, Taro <a@x.test>, b@y.test", "has no domain"},
        {"a@x.test b@y.test", "after an address"},
        {"Taro <>", "holds no address"},
        {"to:", "without its closing \";\""},
        {"Team: a@x.test", "without its closing \";\""},
        {"A: B: c@d.test;;", "a group inside a group"},
        {"\"unclosed <a@x.test>", "closing quote"},
        {"(unclosed a@x.test", "closing \")\""},
        {"a..b@x.test", "is not an address"},
        {"a@", "a domain expected"},
        {"a@x.", "a domain expected"},
        {"a@[1.2.3.4", "closing \"]\""},
        {"<@route:a@x.test>", "an address expected"},
        {"\"a<b\" <c@d.test>", "cannot be sent as written"},
        {"a@x.test\x01", "after an address"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        std::vector<TListMailbox> list;
        std::string reason;
        EXPECT_FALSE(ParseAddressList(text, list, reason));
        EXPECT_NE(reason.find(why), std::string::npos) << reason;
    }
    // Only empty groups: a list, but nobody to send to.
    std::vector<TListMailbox> list;
    std::string why;
    EXPECT_TRUE(ParseAddressList("undisclosed-recipients:;", list, why));
    EXPECT_TRUE(list.empty());
}

} // namespace
} // namespace quillo
