// The scanner's command line as parsed, without running a scan: each option lands in its field,
// and bad usage is refused with a reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/ScanOptions.h"

namespace {

// Defaults describe a plain "disk.img out" run, so most cases list only what differs.
struct ParseCase {
    const char* Label;
    std::vector<std::string> Args;
    bool Parsed;
    std::string Error;  // part of the reason, when refused
    // Initialisers are positional. A case that sets Resume must also spell out Source, Destination
    // and Image, as ImageAndResume does.
    bool WholeSectors = false;
    std::string Source = "disk.img";
    std::string Destination = "out";
    std::string Image = "";
    bool Resume = false;
};

// Each ParseCase becomes its own named test instance.
class ParseOptions : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptions, FillsTheFieldsOrSaysWhy) {
    const ParseCase& Case = GetParam();
    ScanOptions Options;
    std::string Error;
    // A wrong verdict stops the case and prints the parser's reason.
    ASSERT_EQ(ParseScanOptions(Case.Args, Options, Error), Case.Parsed) << Error;
    if (!Case.Parsed) {
        // Only a piece of the reason is checked, so the message may carry more words around it.
        EXPECT_NE(Error.find(Case.Error), std::string::npos) << Error;
        return;
    }
    // Every field is compared, so an option landing in the wrong field also fails.
    EXPECT_EQ(Options.WholeSectors, Case.WholeSectors);
    EXPECT_EQ(Options.Source, Case.Source);
    EXPECT_EQ(Options.Destination, Case.Destination);
    EXPECT_EQ(Options.Image, Case.Image);
    EXPECT_EQ(Options.Resume, Case.Resume);
}

// Test names come from Label, so each label must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, ParseOptions,
    testing::Values(
        ParseCase{"CutsByDefault", {"disk.img", "out"}, true, ""},
        ParseCase{"WholeSectorsFirst", {"--whole-sectors", "disk.img", "out"}, true, "", true},
        ParseCase{"WholeSectorsBetween", {"disk.img", "--whole-sectors", "out"}, true, "", true},
        ParseCase{"WholeSectorsLast", {"disk.img", "out", "--whole-sectors"}, true, "", true},
        ParseCase{"WholeSectorsTwice",
                  {"--whole-sectors", "--whole-sectors", "disk.img", "out"},
                  true,
                  "",
                  true},
        // After "--" it is a file name, not the option.
        ParseCase{"WholeSectorsAsAFileName",
                  {"disk.img", "--", "--whole-sectors"},
                  true,
                  "",
                  false,
                  "disk.img",
                  "--whole-sectors"},
        ParseCase{"WholeSectorsTakesNoValue",
                  {"--whole-sectors=yes", "disk.img", "out"},
                  false,
                  "'--whole-sectors' takes no value"},
        ParseCase{"WholeSectorsDoesNotEatAnArgument",
                  {"--whole-sectors", "disk.img"},
                  false,
                  "SOURCE and DEST are needed"},
        ParseCase{"MisspeltWholeSectors",
                  {"--whole-sector", "disk.img", "out"},
                  false,
                  "unknown option '--whole-sector'"},
        ParseCase{"ImageAndResume",
                  {"--image", "card.img", "--resume", "disk.img", "out"},
                  true,
                  "",
                  false,
                  "disk.img",
                  "out",
                  "card.img",
                  true},
        ParseCase{"ImageNeedsAName", {"--image=", "disk.img", "out"}, false, "needs a file name"},
        ParseCase{"ImageDoesNotEatDest", {"disk.img", "out", "--image"}, false, "needs a value"},
        ParseCase{"ResumeTakesNoValue",
                  {"--resume=yes", "disk.img", "out"},
                  false,
                  "'--resume' takes no value"}),
    [](const testing::TestParamInfo<ParseCase>& Info) { return std::string(Info.param.Label); });

}  // namespace
