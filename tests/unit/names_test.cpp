// The name lists and the membership test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "names.h"

namespace {

struct MembershipCase {
    const char* list;
    const char* word;
    int expected;
};

class MembershipTest : public ::testing::TestWithParam<MembershipCase> {};

TEST_P(MembershipTest, FindsExactlyTheEntries) {
    const MembershipCase& c = GetParam();
    EXPECT_EQ(in_list(c.list, c.word), c.expected) << "word '" << c.word << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Names, MembershipTest,
    ::testing::Values(
        MembershipCase{THEME_LIST, "github-light", 1}, MembershipCase{THEME_LIST, "github-dark", 1},
        MembershipCase{THEME_LIST, "vintage-radio", 1}, MembershipCase{THEME_LIST, "github", 0},
        MembershipCase{THEME_LIST, "light", 0}, MembershipCase{THEME_LIST, "dark", 0},
        MembershipCase{THEME_LIST, "Github-light", 0}, MembershipCase{SKIN_LIST, "granite-02", 1},
        MembershipCase{SKIN_LIST, "cement-01", 1}, MembershipCase{SKIN_LIST, "bark-05", 1},
        MembershipCase{SKIN_LIST, "granite", 0}, MembershipCase{SKIN_LIST, "granite-2", 0},
        MembershipCase{SKIN_LIST, "granite-06", 0}, MembershipCase{SKIN_LIST, "ement-01", 0},
        MembershipCase{SKIN_LIST, "granite-02.jpg", 0}, MembershipCase{SKIN_LIST, "granite-02 ", 0},
        MembershipCase{SKIN_LIST, "cement-01 cement-02", 1}, MembershipCase{SKIN_LIST, "", 0},
        MembershipCase{"", "", 0},
        // The first hit lies inside "xb"; the search resumes behind it.
        MembershipCase{"xb b", "b", 1}, MembershipCase{"xb bx", "b", 0},
        // Only the space separates entries.
        MembershipCase{"a\tb", "b", 0}));

int count_entries(const char* list) {
    int count = 1;
    for (const char* p = list; *p != '\0'; ++p)
        count += *p == ' ';
    return count;
}

TEST(NameLists, HoldTheFixedNamesInOrder) {
    EXPECT_EQ(std::strlen(THEME_LIST), 212u);
    EXPECT_EQ(std::strlen(SKIN_LIST), 944u);
    EXPECT_EQ(count_entries(THEME_LIST), 20);
    EXPECT_EQ(count_entries(SKIN_LIST), 100);
    EXPECT_EQ(std::string(SKIN_LIST).rfind(
                  "cement-01 cement-02 cement-03 cement-04 cement-05 rust-01", 0),
              0u);
    EXPECT_EQ(std::string(SKIN_LIST).find("granite-02"),
              std::string(SKIN_LIST).find("granite-01") + 10 + 1);
    EXPECT_TRUE(
        std::string(SKIN_LIST).ends_with("water-05 bark-01 bark-02 bark-03 bark-04 bark-05"));
    EXPECT_TRUE(in_list(THEME_LIST, DEFAULT_THEME));
    EXPECT_TRUE(in_list(SKIN_LIST, DEFAULT_SKIN));
}

}  // namespace
