// The report's digests are worked out beside the scan: each one is the file as it lies in the
// destination, also for a file the queue is still hashing when the scan ends, and a scan
// killed before a digest was filled in has it filled in when it is continued.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/keep/DfxmlReport.h"
#include "engine/keep/ResumeState.h"
#include "engine/keep/ScanKeeper.h"
#include "tests/support/FileText.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

// Takes every scan event and drops it, apart from log lines, which it keeps in Lines.
// ConfirmOverwrite always answers yes, so the keeper never stops to ask. The first test expects
// Lines to stay empty, so any line the keeper logs fails it.
class QuietDisplay : public ScanEvents {
public:
    void Started(const ScanProgress&, const std::string&) override {}
    void Progress(const ScanProgress&) override {}
    void LogLine(const std::string& Line) override { Lines.push_back(Line); }
    void Ended(const ScanOutcome&) override {}
    void WarnSameDrive(const std::string&) override {}
    bool ConfirmOverwrite(const std::string&) override { return true; }
    std::vector<std::string> Lines;
};

class ReportDigests : public testing::Test {
protected:
    // Both the killed scan's resume state and the keeper that continues it are built from this one
    // setup, so they carry the same source identity, settings and sector count. The folder ends in
    // '/', and the report and the recovered files lie in it.
    KeeperSetup Setup() const {
        KeeperSetup S;
        S.Folder = Work.Path() + "/";
        S.Identity.SourceIdentity = "/dev/card 1 2";
        S.Identity.Settings = "cut=1";
        S.Identity.TotalSectors = 1 << 16;
        S.Header.Source = "/dev/card";
        return S;
    }
    // cut keeps the 40 hex characters of sha1sum's output and drops the file name after them, so
    // the result can be compared with the 40 characters DigestOf takes from the report.
    std::string Sha1sum(const std::string& Name) const {
        return CommandOutput("sha1sum '" + (Work / Name) + "' | cut -c1-40");
    }
    // Each byte is Seed plus (i * 7) % 251, wrapped into a char. For example, i = 40 gives 280 %
    // 251 = 29, so the byte is Seed + 29. The content therefore differs by seed and by size, and
    // each file has its own digest.
    void WriteFile(const std::string& Name, size_t Size, char Seed) const {
        std::string Bytes(Size, '\0');
        for (size_t i = 0; i < Size; ++i) Bytes[i] = static_cast<char>(Seed + i * 7 % 251);
        std::ofstream(Work / Name, std::ios::binary) << Bytes;
    }
    static RecoveredFile Saved(const std::string& Name, uint64_t Offset, uint64_t Length) {
        RecoveredFile F;
        F.Name = Name;
        F.Format = "JPEG image";
        F.SourceOffset = Offset;
        F.Length = Length;
        F.Ending = FileEnding::CheckedEnd;
        return F;
    }
    // The digest the report gives the file, "" when its entry has none, "awaited" when its
    // line still waits for one.
    std::string DigestOf(const std::string& Name) const {
        const std::string Text = ReadText(Work / "report.xml");
        const size_t Entry = Text.find("<filename>" + XmlEscaped(Name) + "</filename>");
        if (Entry == std::string::npos) return "no entry";
        const size_t End = Text.find("</fileobject>", Entry);
        const std::string Open = "<hashdigest type=\"sha1\">";
        const size_t At = Text.find(Open, Entry);
        if (At == std::string::npos || At > End) return "";
        const std::string Digest = Text.substr(At + Open.size(), 40);
        return Digest == std::string(40, '-') ? "awaited" : Digest;
    }
    TempFolder Work;
};

TEST_F(ReportDigests, EachFileAsItLiesAlsoThoseStillBeingHashedWhenTheScanEnds) {
    QuietDisplay Display;
    KeeperStart Start;
    std::string Problem;
    // The files are 700 bytes, 24 MiB (24 << 20 = 25165824 bytes) and empty. gone.jpg is never
    // written to the folder, so it cannot be read back.
    const std::vector<std::pair<std::string, size_t>> Files = {
        {"f1.jpg", 700}, {"a&b.jpg", 24 << 20}, {"f3.jpg", 0}, {"gone.jpg", 512}};
    {
        ScanKeeper Keeper(Display, Setup());
        ASSERT_TRUE(Keeper.BeginNew(Start, Problem)) << Problem;
        uint64_t Sector = 0;
        // Each file gets the next sector, so its source offset is Sector * 512.
        for (const auto& [Name, Size] : Files) {
            if (Name != "gone.jpg") WriteFile(Name, Size, static_cast<char>(Name[0]));
            Keeper.FileOpened({Name, Sector, static_cast<int32_t>(Sector + 1), 0});
            Keeper.FileSaved(Saved(Name, Sector * 512, Size));
            ++Sector;
        }
        ScanOutcome Outcome;
        Outcome.Ending = ScanEnding::Finished;
        Outcome.FilesFound = static_cast<int32_t>(Files.size());
        // The last and the large file are still being hashed: the report ends whole anyway.
        Keeper.Ended(Outcome);
    }
    // The empty f3.jpg must also get sha1sum's digest of an empty file.
    for (const auto& [Name, Size] : Files) {
        if (Name == "gone.jpg")
            EXPECT_EQ(DigestOf(Name), "") << "a file that cannot be read back has no digest";
        else
            EXPECT_EQ(DigestOf(Name), Sha1sum(Name)) << Name;
    }
    // The report must be closed with </dfxml>. In place of gone.jpg's digest there must be a
    // comment.
    const std::string Text = ReadText(Work / "report.xml");
    EXPECT_NE(Text.find("</dfxml>"), std::string::npos);
    EXPECT_NE(Text.find("<!-- no digest: the file could not be read back"), std::string::npos);
    EXPECT_TRUE(Display.Lines.empty()) << Display.Lines.front();
}

TEST_F(ReportDigests, AContinuedScanFillsInTheDigestsAKillLeftAwaited) {
    WriteFile("f1.jpg", 5000, 'x');
    WriteFile("a&b.jpg", 3000, 'y');
    std::string Problem;
    // The state is written by hand and carries the same identity as Setup(), so BeginResume
    // accepts it.
    ResumeState Killed = Setup().Identity;
    {
        // As a scan killed at once after it wrote two entries: neither digest worked out.
        DfxmlReport Report;
        ASSERT_TRUE(Report.Create(Work / "report.xml", Setup().Header, Problem)) << Problem;
        // Both calls overwrite DigestAt. Resuming finds the placeholders by reading the report
        // itself.
        uint64_t DigestAt = 0;
        ASSERT_TRUE(Report.AddAwaitingDigest(Saved("f1.jpg", 0, 5000), 512, DigestAt));
        ASSERT_TRUE(Report.AddAwaitingDigest(Saved("a&b.jpg", 5120, 3000), 512, DigestAt));
        // ReportBytes is the length of the report the resume may keep. Here it is everything
        // written, so both placeholder entries survive.
        Killed.ReportBytes = Report.GoodBytes();
    }
    Killed.ResumeSector = 20;
    Killed.FilesFound = 2;
    std::ofstream(Work / ResumeStateName) << ResumeStateText(Killed);
    // Before the resume, the report must still hold two placeholders.
    ASSERT_EQ(DigestOf("f1.jpg"), "awaited");
    ASSERT_EQ(DfxmlReport::AwaitedDigests(ReadText(Work / "report.xml")).size(), 2u);

    QuietDisplay Display;
    ScanKeeper Keeper(Display, Setup());
    KeeperStart Start;
    // BeginResume must fill in both digests before it returns: the checks below run before any
    // further scanning. It starts at the saved sector 20.
    ASSERT_TRUE(Keeper.BeginResume(Start, Problem)) << Problem;
    EXPECT_EQ(Start.Sector, 20u);
    EXPECT_EQ(DigestOf("f1.jpg"), Sha1sum("f1.jpg"));
    EXPECT_EQ(DigestOf("a&b.jpg"), Sha1sum("a&b.jpg"));
    EXPECT_TRUE(DfxmlReport::AwaitedDigests(ReadText(Work / "report.xml")).empty());
}

}  // namespace
