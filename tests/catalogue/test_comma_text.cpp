/*
 * Checks the comma list form on both sides: writing quotes an item when it is empty or holds a
 * blank, comma or quote, and doubles any quote inside it. Reading splits at commas and at unquoted
 * blanks and drops leading control bytes, and a written list always reads back as the same list.
 */
#include <gtest/gtest.h>

#include "catalogue/CommaText.h"

using Items = std::vector<std::string>;

TEST(CommaText, WritesTitlesQuotedOnlyWhenNeeded) {
    struct Case {
        Items In;
        std::string Out;
    } Cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"JPEG", "PNG"}, "JPEG,PNG"},
        {{"Word document", "a,b", "say \"hi\"", "tab\there"},
         "\"Word document\",\"a,b\",\"say \"\"hi\"\"\",\"tab\there\""},
        {{"a", ""}, "a,"},
        {{"\xE9t\xE9"}, "\xE9t\xE9"},
    };
    for (const Case& C : Cases) EXPECT_EQ(WriteCommaText(C.In), C.Out) << C.Out;
}

// Outside quotes a blank also ends an item, so "Word document" reads as two items. A trailing
// comma adds an empty item unless blanks follow it, text after a closing quote starts a new item,
// and an unclosed quote runs to the end.
TEST(CommaText, ReadsItemsByTheListRules) {
    struct Case {
        std::string In;
        Items Out;
    } Cases[] = {
        {"", {}},
        {"   ", {}},
        {"\"\"", {""}},
        {",", {"", ""}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"a, ", {"a"}},
        {"  a ,  b  ", {"a", "b"}},
        {"Word document,PNG", {"Word", "document", "PNG"}},
        {"\"Word document\",PNG", {"Word document", "PNG"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}},
        {"\"open ended", {"open ended"}},
        {"\x01\x02x", {"x"}},
    };
    for (const Case& C : Cases) EXPECT_EQ(ReadCommaText(C.In), C.Out) << C.In;
}

// Quoting keeps leading and trailing blanks, quotes and commas inside the items, so none of these
// lists changes on the way through.
TEST(CommaText, WrittenListsReadBackWhole) {
    const Items Lists[] = {
        {},
        {""},
        {"", ""},
        {"a", "", "b", ""},
        {" lead", "trail ", "in side", "\"", "\"\"", ",", "x,y,", "\x7f\x80"},
    };
    for (const Items& List : Lists) EXPECT_EQ(ReadCommaText(WriteCommaText(List)), List);
}
