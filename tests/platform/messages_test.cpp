#include "platform/Messages.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

TEST(Messages, FormatFillsPlainAndNumberedPlaces) {
    const struct {
        const char* Pattern;
        std::initializer_list<std::string_view> Args;
        const char* Want;
    } cases[] = {
        {"%s port %s", {"host", "25"}, "host port 25"},
        // A translation may put the places in another order.
        {"%2$s の %1$s", {"a", "b"}, "b の a"},
        {"100%% of %s", {"x"}, "100% of x"},
        // A value is never read as a pattern, and a missing one is left empty.
        {"[%s] [%s]", {"%s %1$s"}, "[%s %1$s] []"},
        {"ends with %", {}, "ends with %"},
        {"%d stays", {}, "%d stays"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(c.Pattern, c.Args), c.Want) << c.Pattern;
}

TEST(Messages, AnUnknownTextIsItsOwnTranslation) {
    EXPECT_STREQ(Tr("a text no catalog holds"), "a text no catalog holds");
}

} // namespace
} // namespace quillo
