// The option table, the order of the checks, the messages and exit statuses.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "names/names.h"

namespace {

const std::string USAGE =
    std::string(
        "Usage: velloran [--theme NAME] [--skin NAME] [--port N] [--geometry WxH] "
        "[--fullscreen] [--verbose|--quiet] [--version]\nThemes (20): ") +
    THEME_LIST + "\nSkins (100 real photos): " + SKIN_LIST +
    "\nDefault skin: granite-02 (embedded)\n";
const std::string VERSION = "velloran " PROGRAM_VERSION
                            " (ORVALE native standalone, 100 real-photo skins, real-MP3 playlist "
                            "library)\n";
const std::string THEMES = std::string(THEME_LIST) + "\n";
const std::string SKINS = std::string(SKIN_LIST) + "\n";
const std::string UNKNOWN = "unknown option ";
const std::string NO_LOGGING = "logging N/A: live audio player\n";

std::string invalid_theme(const std::string& theme) {
    return "invalid theme " + theme + "\nThemes (20): " + THEME_LIST + "\n";
}
std::string invalid_skin(const std::string& skin) {
    return "invalid skin " + skin + "\nSkins (100): " + SKIN_LIST + "\n";
}
std::string hint(const std::string& port, const std::string& skin) {
    return "screenshot: open http://127.0.0.1:" + port + "/?demo&skin=" + skin +
           " and capture, or see screenshot.png in repo\n";
}

// status -1: the program goes on to serve with theme, skin and port.
struct OptionCase {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
    std::string theme = "github-light";
    std::string skin = "granite-02";
    long long port = 8765;
};

// Names the case in test listings by its arguments.
void PrintTo(const OptionCase& c, std::ostream* out) {
    if (c.arguments.empty()) *out << "no arguments";
    for (const std::string& argument : c.arguments)
        *out << "'" << argument << "' ";
}

class OptionTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTable, DecidesAsTheTableSays) {
    const OptionCase& c = GetParam();
    std::vector<const char*> argv{"any-name-it-was-started-as"};
    for (const std::string& argument : c.arguments)
        argv.push_back(argument.c_str());
    const CommandLine result = read_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    if (c.status < 0) {
        EXPECT_STREQ(result.settings.theme, c.theme.c_str());
        EXPECT_STREQ(result.settings.skin, c.skin.c_str());
        EXPECT_EQ(result.settings.port, c.port);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionTable,
    ::testing::Values(
        OptionCase{{}, -1, "", ""},
        // Help and version end at once, before any check, whatever follows or precedes.
        OptionCase{{"--help"}, 0, USAGE, ""},
        OptionCase{{"--skin=wood-01", "--help"}, 0, USAGE, ""},
        OptionCase{{"--theme=nope", "--help", "--bogus"}, 0, USAGE, ""},
        OptionCase{{"--bogus", "--help"}, 2, "", UNKNOWN + "--bogus\n"},
        OptionCase{{"--version"}, 0, VERSION, ""},
        OptionCase{{"--Help"}, 2, "", UNKNOWN + "--Help\n"},
        // "--theme" and "--skin" take a next argument unless it begins with "-".
        OptionCase{{"--theme"}, 0, THEMES, ""}, OptionCase{{"--theme", "--skin"}, 0, THEMES, ""},
        OptionCase{{"--skin"}, 0, SKINS, ""}, OptionCase{{"--skin", "-x"}, 0, SKINS, ""},
        OptionCase{{"--theme", "nord", "--skin", "wood-01"}, -1, "", "", "nord", "wood-01"},
        OptionCase{{"--theme=nord", "--skin=bark-05"}, -1, "", "", "nord", "bark-05"},
        OptionCase{{"--theme=nord", "--theme", "dracula"}, -1, "", "", "dracula"},
        OptionCase{
            {"--skin", "rust-01", "--skin=slate-02"}, -1, "", "", "github-light", "slate-02"},
        OptionCase{{"--theme", ""}, 2, "", invalid_theme("")},
        OptionCase{{"--theme="}, 2, "", invalid_theme("")},
        OptionCase{{"--skin", ""}, 2, "", invalid_skin("")},
        OptionCase{{"--skin="}, 2, "", invalid_skin("")},
        OptionCase{{"--skin=granite-02.jpg"}, 2, "", invalid_skin("granite-02.jpg")},
        OptionCase{{"--themes"}, 2, "", UNKNOWN + "--themes\n"},
        // Two consecutive entries with their space pass the membership test.
        OptionCase{{"--theme", "flower toy"}, -1, "", "", "flower toy"},
        // The theme is checked first: with both wrong only the theme is reported.
        OptionCase{{"--theme=x", "--skin=y"}, 2, "", invalid_theme("x")},
        // "--port N" and "--port=N"; the last one wins.
        OptionCase{{"--port", "65535"}, -1, "", "", "github-light", "granite-02", 65535},
        OptionCase{{"--port=0"}, -1, "", "", "github-light", "granite-02", 0},
        OptionCase{{"--port=80", "--port", "0080"}, -1, "", "", "github-light", "granite-02", 80},
        OptionCase{
            {"--port", "9000", "--port=9001"}, -1, "", "", "github-light", "granite-02", 9001},
        OptionCase{{"--port"}, 2, "", UNKNOWN + "--port\n"},
        OptionCase{{"--ports=80"}, 2, "", UNKNOWN + "--ports=80\n"},
        // Anything but a whole decimal number from 0 to 65535 is a usage error
        // with the argument's own text, after the names. "--port" takes the next
        // argument whatever it is.
        OptionCase{{"--port", "abc"}, 2, "", "invalid port abc\n"},
        OptionCase{{"--port=12abc"}, 2, "", "invalid port 12abc\n"},
        OptionCase{{"--port", "0x50"}, 2, "", "invalid port 0x50\n"},
        OptionCase{{"--port", ""}, 2, "", "invalid port \n"},
        OptionCase{{"--port="}, 2, "", "invalid port \n"},
        OptionCase{{"--port", " \t+42"}, 2, "", "invalid port  \t+42\n"},
        OptionCase{{"--port", "--help"}, 2, "", "invalid port --help\n"},
        OptionCase{{"--port", "65536"}, 2, "", "invalid port 65536\n"},
        OptionCase{{"--port=-1"}, 2, "", "invalid port -1\n"},
        OptionCase{
            {"--port", "99999999999999999999"}, 2, "", "invalid port 99999999999999999999\n"},
        OptionCase{{"--port", "8080", "--port=x"}, 2, "", "invalid port x\n"},
        OptionCase{{"--port", "70000x", "--skin=bad"}, 2, "", invalid_skin("bad")},
        // Ignored options; "--geometry" is a prefix and consumes nothing.
        OptionCase{{"--geometry=800x600", "--geometry", "--fullscreen", "--verbose", "--quiet"},
                   -1,
                   "",
                   ""},
        OptionCase{{"--geometry", "800x600"}, 2, "", UNKNOWN + "800x600\n"},
        OptionCase{{"--verbose=1"}, 2, "", UNKNOWN + "--verbose=1\n"},
        OptionCase{{"--logging"}, 2, "", NO_LOGGING}, OptionCase{{"--interval"}, 2, "", NO_LOGGING},
        OptionCase{{"--logging=5"}, 2, "", UNKNOWN + "--logging=5\n"},
        OptionCase{{"foo"}, 2, "", UNKNOWN + "foo\n"},
        // The screenshot hint validates nothing and reads no further.
        OptionCase{{"--screenshot=out.png"}, 0, hint("8765", "granite-02"), ""},
        OptionCase{{"--skin=bogus", "--port", "70000", "--screenshot", "--bogus"},
                   0,
                   hint("70000", "bogus"),
                   ""},
        OptionCase{{"--port", "-5", "--screenshot"}, 0, hint("-5", "granite-02"), ""},
        OptionCase{{"--port=9000x", "--screenshot"}, 0, hint("9000", "granite-02"), ""}));

TEST(StartAddress, CarriesPortThemeAndSkinInOrder) {
    EXPECT_EQ(start_address(8765, "github-light", "granite-02"),
              "http://127.0.0.1:8765/?demo&theme=github-light&skin=granite-02");
    EXPECT_EQ(banner(41000, "nord", "wood-01"),
              "velloran playing at http://127.0.0.1:41000/?demo&theme=nord&skin=wood-01 "
              "(Ctrl-C to stop)\n");
}

}  // namespace
