// The resume state: it reads back as written, a damaged or foreign file is refused, and a scan
// of another source, with other settings or another catalogue is not continued.
#include <gtest/gtest.h>

#include <string>

#include "engine/keep/ResumeState.h"

namespace {

// Every field differs from its default, so a field lost in writing or reading would fail the
// comparison. The image path holds a line break and a backslash, which must be escaped to stay on
// one key=value line.
ResumeState Sample() {
    ResumeState State;
    State.SourceIdentity = "file /tmp/card.raw 1073741824 1700000000.5";
    State.Settings = "cut=1 sector_size=512";
    State.CatalogueSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    State.SectorSize = 512;
    State.TotalSectors = 2097152;
    State.ResumeSector = 40960;
    State.OpenName = "f0000012.jpg";
    State.FilesFound = 11;
    State.NameSkips = 2;
    State.ReportBytes = 12345;
    State.UnreadableBefore = 7;
    State.ImagePath = "/mnt/out/card\nimage\\.img";  // a line break and a backslash survive
    return State;
}

TEST(ResumeState, ReadsBackAsWritten) {
    const ResumeState State = Sample();
    ResumeState Read;
    std::string Problem;
    ASSERT_TRUE(ParseResumeState(ResumeStateText(State), Read, Problem)) << Problem;
    EXPECT_EQ(Read, State);
}

// Replaced changes the first place From appears in the good text. For sector_size the search
// starts with a line break so that it hits that key's line and not the settings value, which also
// holds "sector_size=512". Values must fit each other: resume_sector 9999999 is past the 2097152
// total sectors, and unreadable_before 40961 is past resume_sector 40960. An open file name that
// leaves the folder is refused, and so is an unknown escape such as \q.
TEST(ResumeState, DamagedTextsAreRefused) {
    const std::string Good = ResumeStateText(Sample());
    const auto Replaced = [&](const std::string& From, const std::string& To) {
        std::string Text = Good;
        Text.replace(Text.find(From), From.size(), To);
        return Text;
    };
    struct Case {
        std::string Text;
        const char* Problem;
    };
    const Case Cases[] = {
        {"", "not a resume state"},
        {"something else\n", "not a resume state"},
        {Good.substr(0, Good.size() - 4), "the end line is missing"},
        {Good.substr(0, Good.size() - 1), "the last line is cut off"},
        {Good + "more\n", "text after the end line"},
        {Replaced("files_found=11", "files_found=eleven"), "the key 'files_found' holds no"},
        {Replaced("files_found=11", "files_found=-1"), "the values do not fit"},
        {Replaced("resume_sector=40960", "resume_sector=9999999"), "the values do not fit"},
        {Replaced("open_file=f0000012.jpg", "open_file=../x"), "the values do not fit"},
        {Replaced("open_file=f0000012.jpg", "open_file=.."), "the values do not fit"},
        {Replaced("name_skips=2\n", ""), "the key 'name_skips' is missing"},
        {Replaced("name_skips=2\n", "name_skips=2\nname_skips=2\n"), "the key 'name_skips' comes"},
        {Replaced("name_skips=2\n", "name_skips=2\nstray=1\n"), "unknown keys"},
        {Replaced("name_skips=2\n", "name_skips\n"), "a line is not key=value"},
        {Replaced("image=", "image=\\q"), "a line is not key=value"},
        {Replaced("\nsector_size=512", "\nsector_size=0"), "the values do not fit"},
        {Replaced("unreadable_before=7", "unreadable_before=40961"), "the values do not fit"},
    };
    for (const Case& C : Cases) {
        ResumeState Read;
        std::string Problem;
        EXPECT_FALSE(ParseResumeState(C.Text, Read, Problem)) << C.Text;
        EXPECT_EQ(Problem.rfind(C.Problem, 0), 0u) << C.Text << "\n-> " << Problem;
    }
}

// ResumeRefusal gives "" when the scan may be continued, and otherwise a reason, whose start is
// compared. The resume position alone never blocks a resume.
TEST(ResumeState, AnotherSourceSettingOrCatalogueIsNotContinued) {
    const ResumeState Saved = Sample();
    struct Case {
        const char* Name;
        // The changes are lambdas without captures, so they turn into plain function pointers.
        void (*Change)(ResumeState&);
        const char* Refusal;
    };
    const Case Cases[] = {
        {"same", [](ResumeState&) {}, ""},
        {"the position does not matter", [](ResumeState& S) { S.ResumeSector = 0; }, ""},
        {"another source", [](ResumeState& S) { S.SourceIdentity += "x"; },
         "the source is not the one"},
        {"another size", [](ResumeState& S) { S.TotalSectors += 1; }, "the source's size"},
        {"another sector size", [](ResumeState& S) { S.SectorSize = 4096; }, "the source's size"},
        {"another setting", [](ResumeState& S) { S.Settings = "cut=0 sector_size=512"; },
         "the settings differ"},
        {"another catalogue", [](ResumeState& S) { S.CatalogueSha1[0] = 'b'; },
         "the format catalogue changed"},
    };
    for (const Case& C : Cases) {
        ResumeState Now = Saved;
        C.Change(Now);
        const std::string Refusal = ResumeRefusal(Saved, Now);
        if (C.Refusal[0] == '\0')
            EXPECT_EQ(Refusal, "") << C.Name;
        else
            EXPECT_EQ(Refusal.rfind(C.Refusal, 0), 0u) << C.Name << " -> " << Refusal;
    }
}

}  // namespace
