// One pass over a failing card keeps everything: report.xml lists every file (read back by a
// real XML parser), --image writes a rescue image and a map that GNU ddrescue continues, and a
// scan killed at any point goes on with --resume to the files of an uninterrupted scan, reading
// again from the card at most the span of the file that was open, and with an image nothing
// that the image holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/ScannerProcess.h"
#include "tests/support/FaultyImage.h"

namespace {

constexpr uint64_t Sector = 512;

// Sectors bytes with "AAA" at the start of each header sector and a pattern elsewhere that
// never starts a sector with it; sectors in Zeros hold only zeros.
std::string ImageBytes(uint64_t Sectors, const std::vector<uint64_t>& Headers,
                       const std::vector<uint64_t>& Zeros = {}) {
    std::string Bytes(Sectors * Sector, '\0');
    for (size_t i = 0; i < Bytes.size(); ++i)
        Bytes[i] = static_cast<char>('a' + (i / Sector * 7 + i) % 26);
    for (uint64_t At : Headers) Bytes.replace(At * Sector, 3, "AAA");
    for (uint64_t At : Zeros) Bytes.replace(At * Sector, Sector, std::string(Sector, '\0'));
    return Bytes;
}

std::vector<FaultyImage::ByteRange> SectorRanges(
    const std::vector<std::pair<uint64_t, uint64_t>>& Sectors) {
    std::vector<FaultyImage::ByteRange> Ranges;
    for (auto [First, Last] : Sectors) Ranges.push_back({First * Sector, (Last + 1) * Sector - 1});
    return Ranges;
}

// One line per fileobject of the report: name size img_offset-of-first-run sha1 ending
// unreadable-count; then "end ENDING". Empty when the report is not well-formed XML.
const char* const ReportReader = R"PY(
import sys, xml.etree.ElementTree as ET
ns = {'d': 'http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML',
      'mw': 'urn:x-marrowind:dfxml:1'}
root = ET.parse(sys.argv[1]).getroot()
for fo in root.findall('d:fileobject', ns):
    h = fo.find('d:hashdigest', ns)
    print(fo.find('d:filename', ns).text, fo.find('d:filesize', ns).text,
          fo.find('d:byte_runs/d:byte_run', ns).get('img_offset'),
          h.text if h is not None else '-', fo.find('mw:ending', ns).text.replace(' ', '_'),
          fo.find('mw:unreadable_sectors', ns).get('count'))
print('end', root.find('mw:scan_end', ns).get('ending'))
)PY";

class OnePass : public testing::Test {
protected:
    void SetUp() override {
        if (auto Reason = FaultyImage::Unavailable()) GTEST_SKIP() << *Reason;
        WriteText(Work / "one.ini", OneFormatCatalogue);
        WriteText(Work / "read_report.py", ReportReader);
    }
    std::string Report(const std::string& Folder) const {
        return CommandOutput("python3 '" + (Work / "read_report.py") + "' '" + Folder +
                             "/report.xml'");
    }
    std::string Sha1Of(const std::string& Path) const {
        return CommandOutput("sha1sum '" + Path + "' | cut -c1-40");
    }
    WorkFolder Work;
};

TEST_F(OnePass, ReportListsEveryFileWithItsRunHashEndingAndZeros) {
    WriteText(Work / "card.raw", ImageBytes(64, {2, 20, 40}));
    FaultyImage::Options Faults;
    Faults.BadRanges = SectorRanges({{25, 26}});
    FaultyImage Card(Work / "card.raw", Faults);
    ASSERT_TRUE(Card.Mounted()) << Card.Error();

    const ScanResult Result =
        RunScanner({"--catalogue", Work / "one.ini", "--retries", "0", Card.Path(), Work / "out"},
                   Work.Path());
    ASSERT_EQ(Result.Exit, 0) << Result.Errors;
    EXPECT_NE(Result.Errors.find("marrowind-scan: 2 files ended cleanly, 1 holds unreadable "
                                 "sectors as zeros\n"),
              std::string::npos)
        << Result.Errors;
    const std::string Out = Work / "out";
    EXPECT_EQ(Report(Out), "al1.alp 9216 1024 " + Sha1Of(Out + "/al1.alp") +
                               " next_header 0\n"
                               "al2.alp 10240 10240 " +
                               Sha1Of(Out + "/al2.alp") +
                               " next_header 2\n"
                               "al3.alp 12288 20480 " +
                               Sha1Of(Out + "/al3.alp") +
                               " end_of_drive 0\n"
                               "end finished");
    EXPECT_EQ(RecoveredFiles(Out), (std::vector<std::string>{"al1.alp", "al2.alp", "al3.alp"}))
        << "a finished scan leaves no resume state";
    EXPECT_EQ(Entries(Out).size(), 4u);
}

TEST_F(OnePass, ImageAndMapAreContinuedByDdrescueUntilTheImageEqualsTheCard) {
    if (!Shell("command -v ddrescue")) GTEST_SKIP() << "GNU ddrescue (gddrescue) is not installed";
    const uint64_t Total = 2048;
    // Zero sectors stay holes in the image; the map still says they were read.
    const std::string Bytes =
        ImageBytes(Total, {0, 700, 1500}, {904, 905, 906, 907, 908, 909, 910, 911});
    WriteText(Work / "card.raw", Bytes);
    FaultyImage::Options Faults;
    Faults.BadRanges = SectorRanges({{100, 100}, {1000, 1003}, {2047, 2047}});
    FaultyImage Card(Work / "card.raw", Faults);
    ASSERT_TRUE(Card.Mounted()) << Card.Error();

    const std::string Image = Work / "card.img";
    const ScanResult Result = RunScanner({"--catalogue", Work / "one.ini", "--retries", "0",
                                          "--image", Image, Card.Path(), Work / "out"},
                                         Work.Path());
    ASSERT_EQ(Result.Exit, 0) << Result.Errors;
    EXPECT_NE(ReadText(Image + ".map")
                  .find("0x0000C800  0x00000200  -\n0x0000CA00  0x00070600  +\n"
                        "0x0007D000  0x00000800  -\n"),
              std::string::npos)
        << ReadText(Image + ".map");
    std::string Expected = Bytes;
    for (uint64_t At : {100, 1000, 1001, 1002, 1003, 2047})
        Expected.replace(At * Sector, Sector, std::string(Sector, '\0'));
    EXPECT_TRUE(ReadText(Image) == Expected) << "the image holds what was read, zeros elsewhere";
    struct stat Info {};
    ASSERT_EQ(stat(Image.c_str(), &Info), 0);
    EXPECT_LT(static_cast<uint64_t>(Info.st_blocks) * 512, Total * Sector) << "no holes";

    // The card reads better the second time: ddrescue fills in what the scan could not read.
    ASSERT_TRUE(Card.SetBadRanges({}));
    ASSERT_TRUE(Shell("ddrescue -r1 '" + Card.Path() + "' '" + Image + "' '" + Image + ".map'"))
        << "ddrescue refused the map:\n"
        << ReadText(Image + ".map");
    EXPECT_TRUE(ReadText(Image) == Bytes) << "the image equals the card";
    EXPECT_NE(ReadText(Image + ".map").find("0x00000000  0x00100000  +"), std::string::npos)
        << ReadText(Image + ".map");
}

TEST_F(OnePass, AnImageThatCannotBeMadeIsRefusedBeforeTheScan) {
    WriteText(Work / "card.raw", ImageBytes(64, {0}));
    struct Case {
        std::string Image;
        const char* Problem;
    };
    std::vector<Case> Cases = {
        {Work / "card.raw", "is the source itself"},
    };
    if (RunningAsRoot()) {
        Shell("mkdir -p '" + (Work / "small") + "' && mount -t tmpfs -o size=16k tmpfs '" +
              (Work / "small") + "'");
        Cases.push_back({Work / "small/card.img", "not enough free space for the image"});
    }
    for (const Case& C : Cases) {
        const ScanResult Result = RunScanner(
            {"--catalogue", Work / "one.ini", "--image", C.Image, Work / "card.raw", Work / "out"},
            Work.Path());
        EXPECT_EQ(Result.Exit, 2) << C.Image;
        EXPECT_NE(Result.Errors.find(C.Problem), std::string::npos) << Result.Errors;
        EXPECT_TRUE(Result.Lines.empty()) << "the scan did not start";
    }
    if (RunningAsRoot()) Shell("umount '" + (Work / "small") + "'");
}

// Kills the scanner once it has started Files files, after a random part of the next.
int KillAfterFiles(const std::vector<std::string>& Args, const std::string& Work, int Files) {
    ScannerProcess Scanner(Args, Work + "/stderr.txt");
    std::string Line;
    int Seen = 0;
    while (Scanner.ReadLine(Line)) {
        if (Line.rfind("Recovering file:", 0) == 0 && ++Seen == Files) {
            Scanner.Signal(SIGKILL);
            break;
        }
    }
    return Scanner.Finish();
}

// The sectors of the card that reads asked for (answered or failed), or only those the reads
// answered, as the harness logged them.
std::vector<bool> SectorsOf(const FaultyImage& Card, uint64_t Total, bool AnsweredOnly) {
    std::vector<bool> Marked(Total, false);
    for (const FaultyImage::ReadRecord& Each : Card.Reads()) {
        if (AnsweredOnly && Each.Result <= 0) continue;
        const uint64_t Length = AnsweredOnly ? static_cast<uint64_t>(Each.Result) : Each.Size;
        const uint64_t End = std::min(Total, (Each.Offset + Length + Sector - 1) / Sector);
        for (uint64_t At = Each.Offset / Sector; At < End; ++At) Marked[At] = true;
    }
    return Marked;
}
std::vector<bool> SectorsRead(const FaultyImage& Card, uint64_t Total) {
    return SectorsOf(Card, Total, true);
}
std::vector<bool> SectorsAsked(const FaultyImage& Card, uint64_t Total) {
    return SectorsOf(Card, Total, false);
}

// The status of every sector in a ddrescue map's text.
std::string MapStatuses(const std::string& Text, uint64_t Total) {
    std::string Status(Total, '?');
    std::istringstream Lines(Text);
    std::string Line;
    while (std::getline(Lines, Line)) {
        std::istringstream Fields(Line);
        std::string Pos, Size, Mark;
        if (!(Fields >> Pos >> Size >> Mark) || Pos.rfind("0x", 0) != 0 || Size.rfind("0x", 0) != 0)
            continue;
        const uint64_t First = std::stoull(Pos, nullptr, 16) / Sector;
        const uint64_t Count = std::stoull(Size, nullptr, 16) / Sector;
        Status.replace(First, Count, Count, Mark[0]);
    }
    return Status;
}

TEST_F(OnePass, KilledAnywhereAndResumedGivesTheFilesOfOneScanReadingOneFileAgainAtMost) {
    const uint64_t Total = 4096;
    const uint64_t Chunk = 32;
    std::vector<uint64_t> Headers;
    std::mt19937 Random(GTEST_FLAG_GET(random_seed) + 18);
    for (uint64_t At = 0; At < Total; At += 40 + Random() % 200) Headers.push_back(At);
    WriteText(Work / "card.raw", ImageBytes(Total, Headers));
    const std::vector<std::string> Options = {"--catalogue",        Work / "one.ini",
                                              "--retries",          "0",
                                              "--sectors-per-read", std::to_string(Chunk)};
    const auto Args = [&](const std::string& Source, const std::string& Dest, bool Resume,
                          bool Image = true) {
        std::vector<std::string> All = Options;
        if (Resume) All.push_back("--resume");
        if (Image) {
            All.push_back("--image");
            All.push_back(Dest + ".img");
        }
        All.push_back(Source);
        All.push_back(Dest);
        return All;
    };
    FaultyImage::Options Faults;
    Faults.ReadDelay = std::chrono::microseconds(300);  // time for a kill to land mid-scan
    Faults.LogReads = true;
    // Unreadable sectors: the report counts them in their files and in all, also across a kill.
    Faults.BadRanges = SectorRanges({{300, 301}, {1500, 1500}, {3000, 3003}});
    FaultyImage Card(Work / "card.raw", Faults);
    ASSERT_TRUE(Card.Mounted()) << Card.Error();
    const ScanResult Whole = RunScanner(Args(Card.Path(), Work / "whole", false), Work.Path());
    ASSERT_EQ(Whole.Exit, 0) << Whole.Errors;
    const std::vector<std::string> Names = RecoveredFiles(Work / "whole");
    ASSERT_EQ(Names.size(), Headers.size());
    const std::string WholeReport = Report(Work / "whole");
    ASSERT_NE(WholeReport.find("end finished"), std::string::npos) << WholeReport;
    ASSERT_NE(ReadText(Work / "whole/report.xml").find("unreadable_sectors=\"7\""),
              std::string::npos);
    // The last two rounds keep no image: the state and the report alone carry the scan on.
    for (int Round = 0; Round < 4; ++Round) {
        const bool Image = Round < 2;
        const std::string Dest = Work / ("run" + std::to_string(Round));
        ASSERT_TRUE(Card.ResetStats());
        const int Kill = 1 + static_cast<int>(Random() % (Headers.size() - 1));
        SCOPED_TRACE("killed after file " + std::to_string(Kill) +
                     (Image ? ", with an image" : ", without an image"));
        ASSERT_EQ(KillAfterFiles(Args(Card.Path(), Dest, false, Image), Work.Path(), Kill),
                  128 + SIGKILL);
        const std::vector<bool> ReadBefore = SectorsRead(Card, Total);
        const std::string MapBefore = Image ? MapStatuses(ReadText(Dest + ".img.map"), Total) : "";
        ASSERT_TRUE(Card.ResetStats());
        // --image is not given again: the state knows the image.
        const ScanResult Resumed = RunScanner(Args(Card.Path(), Dest, true, false), Work.Path());
        ASSERT_EQ(Resumed.Exit, 0) << Resumed.Errors;
        EXPECT_EQ(RecoveredFiles(Dest), Names);
        for (const std::string& Name : Names)
            EXPECT_EQ(FileBytes(Dest + "/" + Name), FileBytes(Work / "whole/" + Name)) << Name;
        // After its header (the command line, the start time) the report is the uninterrupted
        // scan's, byte for byte, so it parses as that one does.
        const auto Body = [](const std::string& Text) {
            return Text.substr(std::min(Text.find("</mw:catalogue>"), Text.size()));
        };
        EXPECT_EQ(Body(ReadText(Dest + "/report.xml")), Body(ReadText(Work / "whole/report.xml")));

        // What the card gave twice: a run of sectors up to the last the killed scan read.
        const std::vector<bool> Asked = SectorsAsked(Card, Total);
        const std::vector<bool> ReadAfter = SectorsRead(Card, Total);
        uint64_t LastRead = 0, FirstAgain = Total, Again = 0;
        for (uint64_t At = 0; At < Total; ++At) {
            if (ReadBefore[At]) LastRead = At + 1;
            if (ReadBefore[At] && ReadAfter[At]) {
                FirstAgain = std::min(FirstAgain, At);
                ++Again;
            }
        }
        // The scan carves at most the reader's chunks behind the last sector read: the one
        // being carved (or put into the image) and those read ahead.
        const uint64_t Carver = LastRead - std::min(LastRead, 3 * Chunk);
        // The header of the file that was open: a continued scan begins there.
        uint64_t OpenHeader = 0;
        for (uint64_t At : Headers)
            if (At <= Carver) OpenHeader = At;
        if (Image) {
            // Nothing the image's map names as read, or as unreadable, was asked of the card
            // again; only what was read but not yet in the map when the kill came.
            uint64_t AskedAgain = 0, First = Total;
            for (uint64_t At = 0; At < Total; ++At) {
                if (!Asked[At] || MapBefore[At] == '?') continue;
                ++AskedAgain;
                First = std::min(First, At);
            }
            EXPECT_EQ(AskedAgain, 0u) << "from sector " << First << ", which was '"
                                      << (First < Total ? MapBefore[First] : ' ') << "' in the map";
            // The map follows the synced image every few seconds; a scan continued in the same
            // boot trusts the image up to its resume point, the open file's header. So what is
            // read again lies in the open file's span, or in the chunks read ahead.
            EXPECT_GE(FirstAgain, std::min(Carver, OpenHeader)) << Again << " sectors read again";
            EXPECT_TRUE(ReadText(Dest + ".img") == ReadText(Work / "whole.img"));
            const std::string Map = ReadText(Dest + ".img.map");
            const std::string WholeMap = ReadText(Work / "whole.img.map");
            EXPECT_EQ(Map.substr(Map.find("\n0x")), WholeMap.substr(WholeMap.find("\n0x")));
        } else {
            // Read again: the span of the file that was open, from its header on.
            EXPECT_GE(FirstAgain, OpenHeader) << Again << " sectors read again";
            EXPECT_LE(Again, LastRead - OpenHeader);
            EXPECT_FALSE(std::ifstream(Dest + ".img").good()) << "no image was asked for";
        }
    }
}

TEST_F(OnePass, AnotherCatalogueOrNothingToContinueIsRefusedWithTheReason) {
    WriteText(Work / "card.raw", ImageBytes(2048, {0, 500, 1000, 1500}));
    FaultyImage::Options Faults;
    Faults.ReadDelay = std::chrono::microseconds(300);
    FaultyImage Card(Work / "card.raw", Faults);
    ASSERT_TRUE(Card.Mounted()) << Card.Error();
    const std::string Dest = Work / "out";
    const ScanResult Nothing =
        RunScanner({"--catalogue", Work / "one.ini", "--resume", Card.Path(), Dest}, Work.Path());
    EXPECT_EQ(Nothing.Exit, 2);
    EXPECT_NE(Nothing.Errors.find("there is no unfinished scan in"), std::string::npos)
        << Nothing.Errors;

    ASSERT_EQ(KillAfterFiles(
                  {"--catalogue", Work / "one.ini", "--sectors-per-read", "16", Card.Path(), Dest},
                  Work.Path(), 2),
              128 + SIGKILL);
    WriteText(Work / "other.ini", std::string(OneFormatCatalogue) + "\r\n");
    const ScanResult Other =
        RunScanner({"--catalogue", Work / "other.ini", "--resume", Card.Path(), Dest}, Work.Path());
    EXPECT_EQ(Other.Exit, 2);
    EXPECT_NE(Other.Errors.find("the format catalogue changed since the scan began (start a new "
                                "scan without --resume)"),
              std::string::npos)
        << Other.Errors;
    const ScanResult Whole = RunScanner(
        {"--catalogue", Work / "one.ini", "--whole-sectors", "--resume", Card.Path(), Dest},
        Work.Path());
    EXPECT_NE(Whole.Errors.find("the settings differ"), std::string::npos) << Whole.Errors;
}

// The map is written only after the image is synced, so a killed scan leaves it behind the
// state; the continued scan makes up for that in the same boot (above). After a restart of the
// system the image may lack what was not synced: the map then keeps those sectors to be read.
TEST_F(OnePass, AMapFromAnotherBootIsNotExtendedOverWhatMayNotBeInTheImage) {
    const uint64_t Total = 2048;
    WriteText(Work / "card.raw", ImageBytes(Total, {0, 300, 700, 1200, 1700}));
    FaultyImage::Options Faults;
    Faults.ReadDelay = std::chrono::microseconds(300);
    FaultyImage Card(Work / "card.raw", Faults);
    ASSERT_TRUE(Card.Mounted()) << Card.Error();
    const std::string Dest = Work / "out";
    const std::string Map = Dest + ".img.map";
    ASSERT_EQ(KillAfterFiles({"--catalogue", Work / "one.ini", "--sectors-per-read", "32",
                              "--image", Dest + ".img", Card.Path(), Dest},
                             Work.Path(), 3),
              128 + SIGKILL);
    std::string Killed = ReadText(Map);
    const size_t Boot = Killed.find("# Written in boot ");
    ASSERT_NE(Boot, std::string::npos) << Killed;
    Killed.replace(Boot, Killed.find('\n', Boot) - Boot, "# Written in boot another");
    WriteText(Map, Killed);

    const ScanResult Resumed = RunScanner({"--catalogue", Work / "one.ini", "--sectors-per-read",
                                           "32", "--resume", Card.Path(), Dest},
                                          Work.Path());
    ASSERT_EQ(Resumed.Exit, 0) << Resumed.Errors;
    // Read before the kill, not claimed: still to be read, as ddrescue would then do.
    const std::string Final = ReadText(Map);
    EXPECT_NE(Final.find("0x00000000  0x"), std::string::npos) << Final;
    EXPECT_EQ(Final.substr(Final.find("0x00000000  0x") + 24, 1), "?") << Final;
    EXPECT_NE(Final.find("  +\n"), std::string::npos) << Final;
}

}  // namespace
