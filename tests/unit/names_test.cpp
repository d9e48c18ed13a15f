// The name lists and the membership test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "case_name.h"
#include "names/names.h"

namespace {

// Runs a membership search over the two name lists and pins the lists' contents. Each case goes
// through MembershipTest as list, word and expected result, while NameLists checks lengths, entry
// counts and order on the lists themselves. An edit to either list can therefore break both
// groups: the first through the entries it names, the second through its fixed totals.
struct MembershipCase : NamedCase<MembershipCase> {
    const char* list;
    const char* word;
    int expected;
};

class MembershipTest : public ::testing::TestWithParam<MembershipCase> {};

TEST_P(MembershipTest, FindsExactlyTheEntries) {
    const MembershipCase& c = GetParam();
    // Compares with the exact int, so a non-zero result other than 1 would fail here.
    EXPECT_EQ(in_list(c.list, c.word), c.expected) << "word '" << c.word << "'";
}

// The first string of each case initialises the NamedCase base, and case_name is passed as the
// generator of the test names. A word may hold a space: "cement-01 cement-02" counts as found
// because both its ends lie on entry borders.
INSTANTIATE_TEST_SUITE_P(
    Names, MembershipTest,
    ::testing::Values(MembershipCase{"FirstTheme", THEME_LIST, "github-light", 1},
                      MembershipCase{"SecondTheme", THEME_LIST, "github-dark", 1},
                      MembershipCase{"LastTheme", THEME_LIST, "vintage-radio", 1},
                      MembershipCase{"ThemePrefix", THEME_LIST, "github", 0},
                      MembershipCase{"ThemeSuffix", THEME_LIST, "light", 0},
                      MembershipCase{"ThemeInnerPart", THEME_LIST, "dark", 0},
                      MembershipCase{"ThemeOtherCase", THEME_LIST, "Github-light", 0},
                      MembershipCase{"DefaultSkin", SKIN_LIST, "granite-02", 1},
                      MembershipCase{"FirstSkin", SKIN_LIST, "cement-01", 1},
                      MembershipCase{"LastSkin", SKIN_LIST, "bark-05", 1},
                      MembershipCase{"SkinFamilyOnly", SKIN_LIST, "granite", 0},
                      MembershipCase{"SkinNumberShort", SKIN_LIST, "granite-2", 0},
                      MembershipCase{"SkinNumberPastTheFamily", SKIN_LIST, "granite-06", 0},
                      MembershipCase{"SkinWithoutFirstLetter", SKIN_LIST, "ement-01", 0},
                      MembershipCase{"SkinWithSuffix", SKIN_LIST, "granite-02.jpg", 0},
                      MembershipCase{"SkinWithTrailingSpace", SKIN_LIST, "granite-02 ", 0},
                      MembershipCase{"TwoNeighbours", SKIN_LIST, "cement-01 cement-02", 1},
                      MembershipCase{"EmptyWord", SKIN_LIST, "", 0},
                      MembershipCase{"EmptyListAndWord", "", "", 0},
                      // The first hit lies inside "xb"; the search resumes behind it.
                      MembershipCase{"ResumesBehindAnInnerHit", "xb b", "b", 1},
                      MembershipCase{"InnerHitsOnly", "xb bx", "b", 0},
                      // Only the space separates entries.
                      MembershipCase{"TabDoesNotSeparate", "a\tb", "b", 0}),
    case_name);

// Counts separators plus one, so "a b" gives 2. An empty list would give 1, and a doubled or
// trailing space adds one, which lets the totals below expose stray spaces.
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
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(SKIN_LIST).rfind(
                  "cement-01 cement-02 cement-03 cement-04 cement-05 rust-01", 0),
              0u);
    // "granite-01" has 10 characters and one space follows it, so its neighbour starts 11 further
    // on.
    EXPECT_EQ(std::string(SKIN_LIST).find("granite-02"),
              std::string(SKIN_LIST).find("granite-01") + 10 + 1);
    EXPECT_TRUE(
        std::string(SKIN_LIST).ends_with("water-05 bark-01 bark-02 bark-03 bark-04 bark-05"));
    // The defaults must stay entries of their own lists, so renaming an entry means changing the
    // default with it.
    EXPECT_TRUE(in_list(THEME_LIST, DEFAULT_THEME));
    EXPECT_TRUE(in_list(SKIN_LIST, DEFAULT_SKIN));
}

}  // namespace
