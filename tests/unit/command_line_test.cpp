// The option table, the order of the checks, the messages and exit statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "cli/command_line.h"
#include "fixture_tree.h"
#include "names/names.h"

namespace {

// Runs argument lists through read_command_line and compares the exit status, the texts and, when
// the program would go on to serve, the settings. The expected messages are spelled out here
// around THEME_LIST and SKIN_LIST, so changed wording fails a row while a changed list does not.
// Music rows need real folders, so each run builds its own FixtureTree and puts its paths in place
// of tokens. The user-dirs rows work on plain text, and the last test changes the process
// environment through ScopedVariable, which puts it back.
const std::string USAGE =
    std::string(
        "Usage: velloran [--theme NAME] [--skin NAME] [--port N] [--music DIR]... [--no-music] "
        "[--geometry WxH] [--fullscreen] [--verbose|--quiet] [--version]\nThemes (20): ") +
    THEME_LIST + "\nSkins (100 real photos): " + SKIN_LIST +
    "\nDefault skin: granite-02 (embedded)\n";
// The pieces are joined by the compiler, so PROGRAM_VERSION has to be a string literal.
const std::string VERSION = "velloran " PROGRAM_VERSION
                            " (ORVALE native standalone, 100 real-photo skins, real-MP3 playlist "
                            "library)\n";
const std::string THEMES = std::string(THEME_LIST) + "\n";
const std::string SKINS = std::string(SKIN_LIST) + "\n";
const std::string UNKNOWN = "unknown option ";
const std::string NO_LOGGING = "logging N/A: live audio player\n";

// The rejected name appears just as it was given; an empty one leaves "invalid theme " with its
// trailing space before the line end.
std::string invalid_theme(const std::string& theme) {
    return "invalid theme " + theme + "\nThemes (20): " + THEME_LIST + "\n";
}
std::string invalid_skin(const std::string& skin) {
    return "invalid skin " + skin + "\nSkins (100): " + SKIN_LIST + "\n";
}
// The port is text because the hint also shows numbers that serving would refuse, such as "70000"
// and "-5".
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
    // These defaults are the program's own, so a row names only what differs. The values are
    // positional: a row that sets the port has to repeat the theme and the skin before it.
    std::string theme = "github-light";
    std::string skin = "granite-02";
    long long port = 8765;
};

// Names the case in test listings by its arguments.
void PrintTo(const OptionCase& c, std::ostream* out) {
    // GoogleTest finds this function by the type of its argument. The quotes make empty and blank
    // arguments visible: {"--port", ""} prints '--port' ''.
    if (c.arguments.empty()) *out << "no arguments";
    for (const std::string& argument : c.arguments)
        *out << "'" << argument << "' ";
}

// The suite is instantiated without a name function, so its cases are numbered by position, and a
// row put in the middle renumbers those after it.
class OptionTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTable, DecidesAsTheTableSays) {
    const OptionCase& c = GetParam();
    // The usage text must say "velloran" whatever name stands here. No null pointer follows the
    // last argument, unlike in main, so read_command_line has to keep to the count it is given.
    std::vector<const char*> argv{"any-name-it-was-started-as"};
    for (const std::string& argument : c.arguments)
        argv.push_back(argument.c_str());
    const CommandLine result = read_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Rows that end the program leave theme, skin and port at their defaults, which are not
    // compared.
    if (c.status < 0) {
        // Compares the characters; EXPECT_EQ on C strings would compare addresses.
        EXPECT_STREQ(result.settings.theme, c.theme.c_str());
        EXPECT_STREQ(result.settings.skin, c.skin.c_str());
        EXPECT_EQ(result.settings.port, c.port);
    }
}

// Arguments are read from left to right, and the first that ends the program decides:
// "--theme=nope --help --bogus" prints the usage with status 0, while "--bogus --help" fails with
// 2. Names and the port are checked only after all arguments are read, the theme first, then the
// skin, then the port, so "--port 70000x --skin=bad" reports the skin alone. That is also why
// "--port 8080 --port=x" fails: only the last value counts. Leading zeros stay decimal, so "0080"
// is 80.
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

// Music folders: "--music" takes its next argument whatever it is, may be
// given more than once, and "--no-music" empties what came before it.
struct MusicCase {
    // case_name makes this part of the test's name, so it must be unique in the suite and hold
    // only letters, digits and underscores.
    const char* name;
    // "ROOT" is replaced as well, by the tree's root, for paths that are missing, are no folder or
    // take a detour.
    std::vector<std::string> arguments;  // "FOLDER" and "OTHER" stand for two real folders
    int status;
    std::string err;
    // Uses the same tokens, in the order the settings should hold them.
    std::vector<std::string> folders;
    // Tells a deliberate choice of no folders from no choice at all: "--no-music" gives an empty
    // list with true, no arguments an empty list with false.
    bool chosen;
};

class MusicOptions : public ::testing::TestWithParam<MusicCase> {};

// The tree's path is known only at run time, so the rows use tokens and the test fills them in.
// Each row gets a fresh tree, which is removed when the test ends.
TEST_P(MusicOptions, NameTheFoldersToIndex) {
    FixtureTree tree;
    const std::string folder = tree.folder("Music");
    // The space in the name shows that a folder is taken whole and not split.
    const std::string other = tree.folder("more music");
    tree.file("a-file", "x");
    // Replaces each occurrence of a token. Arguments, message and expected folders all go through
    // it, so they agree on the paths: "ROOT/Music/../Music" becomes a second spelling of the
    // folder behind "FOLDER".
    auto fill = [&](std::string text) {
        for (const auto& [token, value] : {std::pair{"FOLDER", folder}, std::pair{"OTHER", other},
                                           std::pair{"ROOT", tree.root().string()}}) {
            for (std::size_t at; (at = text.find(token)) != std::string::npos;)
                text.replace(at, std::strlen(token), value);
        }
        return text;
    };
    const MusicCase& c = GetParam();
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
        arguments.push_back(fill(argument));
    // The pointers are taken only now that arguments is complete, since a growing vector may move
    // its strings and leave earlier pointers dangling.
    std::vector<const char*> argv{"velloran"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    const CommandLine result = read_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, fill(c.err));
    // When the program ends, the folders and the choice are not compared, so these values in the
    // error rows have no effect.
    if (c.status >= 0) return;
    std::vector<std::string> expected;
    for (const std::string& f : c.folders)
        expected.push_back(fill(f));
    // Compares the whole list, so a wrong order or a folder listed twice fails.
    EXPECT_EQ(result.settings.music_folders, expected);
    EXPECT_EQ(result.settings.music_chosen, c.chosen);
}

// In SameFolderOnce the three spellings "FOLDER", "FOLDER/" and "ROOT/Music/../Music" lead to one
// folder, which is kept once, as first written. "--no-music" clears only what stands before it, so
// a later "--music=OTHER" still counts. Error messages repeat the argument's own text, so an empty
// value leaves "invalid music folder " with nothing after the space.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, MusicOptions,
    ::testing::Values(
        MusicCase{"NoneGiven", {}, -1, "", {}, false},
        MusicCase{"Separate", {"--music", "FOLDER"}, -1, "", {"FOLDER"}, true},
        MusicCase{"Joined", {"--music=FOLDER"}, -1, "", {"FOLDER"}, true},
        MusicCase{"SeveralInOrder",
                  {"--music=OTHER", "--music", "FOLDER"},
                  -1,
                  "",
                  {"OTHER", "FOLDER"},
                  true},
        MusicCase{"SameFolderOnce",
                  {"--music", "FOLDER", "--music=FOLDER/", "--music=ROOT/Music/../Music"},
                  -1,
                  "",
                  {"FOLDER"},
                  true},
        MusicCase{"NoMusic", {"--no-music"}, -1, "", {}, true},
        MusicCase{"NoMusicEmptiesEarlier", {"--music=FOLDER", "--no-music"}, -1, "", {}, true},
        MusicCase{"MusicAfterNoMusic", {"--no-music", "--music=OTHER"}, -1, "", {"OTHER"}, true},
        MusicCase{"LastArgument", {"--music"}, 2, UNKNOWN + "--music\n", {}, true},
        MusicCase{
            "ValueWithDash", {"--music", "--help"}, 2, "invalid music folder --help\n", {}, true},
        MusicCase{"Missing",
                  {"--music=ROOT/nothing"},
                  2,
                  "invalid music folder ROOT/nothing\n",
                  {},
                  true},
        MusicCase{
            "AFile", {"--music", "ROOT/a-file"}, 2, "invalid music folder ROOT/a-file\n", {}, true},
        MusicCase{"Empty", {"--music="}, 2, "invalid music folder \n", {}, true},
        // The names are checked first: a wrong theme is reported, not the folder.
        MusicCase{"AfterTheNames",
                  {"--music=ROOT/nothing", "--theme=x"},
                  2,
                  invalid_theme("x"),
                  {},
                  true},
        MusicCase{"Misspelt", {"--musics=FOLDER"}, 2, UNKNOWN + "--musics=FOLDER\n", {}, true}),
    case_name);

// What xdg-user-dirs writes, and what is made of it.
struct UserDirsCase {
    const char* name;
    // The whole content of a user-dirs.dirs file, which may hold comments and other keys.
    std::string text;
    // Empty when the text names no usable music folder.
    std::string folder;
};

class UserDirs : public ::testing::TestWithParam<UserDirsCase> {};

// The home folder is passed in, so neither the environment nor the disk matters. The rows expect
// paths that are never created here, so this function must not check that a folder exists.
TEST_P(UserDirs, GiveTheMusicFolder) {
    EXPECT_EQ(music_folder_from_user_dirs(GetParam().text, "/home/ann"), GetParam().folder);
}

// In the Escaped row the file holds My \"best\" \$tuff; each backslash goes and the character
// after it stays, so the dollar sign begins no variable. "$HOME/" names the home folder itself and
// gives nothing, which keeps the entire home from being indexed. XDG_MUSIC_DIRS begins like the
// wanted key but is another one, so the key has to match in full up to the equals sign.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UserDirs,
    ::testing::Values(
        UserDirsCase{"AsWritten",
                     "# This file is written by xdg-user-dirs-update\n"
                     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
                     "/home/ann/Musik"},
        UserDirsCase{"Absolute", "XDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
        UserDirsCase{"Escaped", "XDG_MUSIC_DIR=\"$HOME/My \\\"best\\\" \\$tuff\"\n",
                     "/home/ann/My \"best\" $tuff"},
        UserDirsCase{"LastLineWins", "XDG_MUSIC_DIR=\"$HOME/a\"\nXDG_MUSIC_DIR=\"$HOME/b\"\n",
                     "/home/ann/b"},
        UserDirsCase{"CommentedOut", "#XDG_MUSIC_DIR=\"$HOME/a\"\n", ""},
        UserDirsCase{"HomeSwitchesItOff", "XDG_MUSIC_DIR=\"$HOME/\"\n", ""},
        UserDirsCase{"RelativeIgnored", "XDG_MUSIC_DIR=\"Music\"\n", ""},
        UserDirsCase{"UnclosedIgnored", "XDG_MUSIC_DIR=\"$HOME/Music\n", ""},
        UserDirsCase{"OtherKeyOnly", "XDG_MUSIC_DIRS=\"$HOME/x\"\nXDG_VIDEOS_DIR=\"$HOME/v\"\n",
                     ""}),
    case_name);

// An empty list gets wording of its own instead of an empty end of line; several folders are
// joined with a comma and a space, in the order given.
TEST(MusicLine, NamesWhatIsIndexed) {
    EXPECT_EQ(music_line({}), "Music indexed from: no folder\n");
    EXPECT_EQ(music_line({"/home/ann/Music", "/srv/m"}),
              "Music indexed from: /home/ann/Music, /srv/m\n");
}

}  // namespace

namespace {

// The environment as a user's session has it, set for one test and put back.
class ScopedVariable {
public:
    // A null value removes the variable for the test. The old value is copied first, because the
    // text getenv points to may not survive the change.
    ScopedVariable(const char* name, const std::string* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // A variable that was not set before is removed again, as an empty one is not the same to a
    // program that reads it. Objects go away in reverse order, so when two cover one name, the
    // later puts back the earlier one's value first.
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the test passes string
    // literals.
    const char* name_;
    // Empty when the variable was not set, which differs from being set to an empty text.
    std::optional<std::string> old_;
};

// The steps build on one another in a single tree: each adds one folder or file and asks again, so
// their order matters.
TEST(DefaultMusicFolder, ComesFromUserDirsElseMusicInHome) {
    FixtureTree tree;
    const std::string home = tree.folder("home");
    const ScopedVariable home_variable("HOME", &home);
    // Unset, so that the settings file is looked for in .config under the home folder, whatever
    // the tester's own session says.
    const ScopedVariable config_variable("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(default_music_folders(), std::vector<std::string>{}) << "no ~/Music: nothing";
    tree.folder("home/Music");
    EXPECT_EQ(default_music_folders(), std::vector<std::string>{home + "/Music"});
    tree.file("home/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    // ~/Music still exists here, yet the result is empty: a folder that the file names but that is
    // missing is not replaced by the default.
    EXPECT_EQ(default_music_folders(), std::vector<std::string>{}) << "named but missing";
    tree.folder("home/Tunes");
    EXPECT_EQ(default_music_folders(), std::vector<std::string>{home + "/Tunes"});
    const std::string config = tree.folder("config");
    // Names the other existing folder. The answer changes from Tunes back to Music only if this
    // file is read instead of the one in home/.config, which is still there.
    tree.file("config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    // A second object for the same variable; it goes away before config_variable, which then puts
    // the session's own value back.
    const ScopedVariable chosen_config("XDG_CONFIG_HOME", &config);
    EXPECT_EQ(default_music_folders(), std::vector<std::string>{home + "/Music"});
}

}  // namespace
