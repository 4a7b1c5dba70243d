// The report read by a real XML parser (python3's xml.etree): its header, every file with its
// runs, digest, format, ending and zero-filled sectors; digests filled in after their entries;
// names that XML cannot take as they are; a report cut off by a crash and continued is whole
// again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/keep/DfxmlReport.h"
#include "engine/keep/Sha1.h"
#include "tests/support/FileText.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

// Prints, for the report at argv[1], one line per fileobject:
//   name|size|run,run,...|sha1|format|ending|count:first-last,...
// and a first line with the source and the formats, or fails when it is not well-formed.
const char* const Reader = R"PY(
import sys, xml.etree.ElementTree as ET
ns = {'d': 'http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML',
      'mw': 'urn:x-marrowind:dfxml:1'}
root = ET.parse(sys.argv[1]).getroot()
src = root.find('d:source', ns)
print('source', src.find('d:image_filename', ns).text, src.find('d:image_size', ns).text,
      root.find('d:creator/d:version', ns).text,
      ','.join(f.text for f in root.findall('mw:catalogue/mw:format', ns)),
      ','.join(s.get('name') + '=' + s.get('value') for s in root.findall('mw:settings/mw:setting', ns)))
for fo in root.findall('d:fileobject', ns):
    runs = ','.join('%s@%s+%s%s' % (r.get('offset'), r.get('img_offset'), r.get('len'),
                                    'z' if r.get('fill') == '0' else '')
                    for r in fo.findall('d:byte_runs/d:byte_run', ns))
    h = fo.find('d:hashdigest', ns)
    bad = fo.find('mw:unreadable_sectors', ns)
    print('|'.join([fo.find('d:filename', ns).text, fo.find('d:filesize', ns).text, runs,
                    h.text if h is not None else '-', fo.find('mw:format', ns).text,
                    fo.find('mw:ending', ns).text,
                    bad.get('count') + ':' + ','.join(s.get('first') + '-' + s.get('last')
                                                     for s in bad.findall('mw:sectors', ns))]))
end = root.find('mw:scan_end', ns)
print('end', end.get('ending'), end.get('files'))
)PY";

class Report : public testing::Test {
protected:
    void SetUp() override {
        if (!RunCommand("command -v python3")) GTEST_SKIP() << "python3 is needed to parse XML";
        std::ofstream(Work / "read.py") << Reader;
    }
    // The parser's lines, or "" when the file is not well-formed XML.
    std::string Parsed() const {
        return CommandOutput("python3 '" + (Work / "read.py") + "' '" + (Work / "report.xml") +
                             "'");
    }
    static ReportHeader Header() {
        ReportHeader H;
        H.ProgramVersion = "1.4.0";
        H.Source = "/dev/card <1>";
        H.SourceBytes = 1048576;
        H.Settings = {{"cut", "1"}, {"retries", "3"}};
        H.Formats = {"JPEG image", "Zip & co"};
        return H;
    }
    TempFolder Work;
};

RecoveredFile File(const std::string& Name, uint64_t Offset, uint64_t Length, FileEnding Ending,
                   std::vector<SectorRange> Bad = {}) {
    RecoveredFile F;
    F.Name = Name;
    F.Format = "JPEG image";
    F.SourceOffset = Offset;
    F.Length = Length;
    F.Ending = Ending;
    F.UnreadableRanges = std::move(Bad);
    return F;
}

TEST_F(Report, EveryFileWithItsRunsDigestEndingAndZeros) {
    DfxmlReport Out;
    std::string Problem;
    ASSERT_TRUE(Out.Create(Work / "report.xml", Header(), Problem)) << Problem;
    ASSERT_TRUE(Out.Add(File("f1.jpg", 1024, 3000, FileEnding::CheckedEnd), 512,
                        Sha1::Hex(Sha1().Final())));
    // Sectors 10 and 12-13 unreadable inside a file of sectors 8..15, which ends mid-sector 15.
    ASSERT_TRUE(
        Out.Add(File("f2.jpg", 4096, 3900, FileEnding::Broken, {{10, 10}, {12, 13}}), 512, ""));
    // A run of zeros that reaches past the file's end is cut at the end.
    ASSERT_TRUE(Out.Add(File("f3.jpg", 8192, 700, FileEnding::EndOfDrive, {{17, 18}}), 512, "abc"));
    ASSERT_TRUE(Out.Finish("finished", 3, 4));
    EXPECT_EQ(Parsed(),
              "source /dev/card <1> 1048576 1.4.0 JPEG image,Zip & co cut=1,retries=3\n"
              "f1.jpg|3000|0@1024+3000|da39a3ee5e6b4b0d3255bfef95601890afd80709|JPEG image|"
              "checked end|0:\n"
              "f2.jpg|3900|0@4096+1024,1024@5120+512z,1536@5632+512,2048@6144+1024z,"
              "3072@7168+828|-|JPEG image|broken|3:10-10,12-13\n"
              "f3.jpg|700|0@8192+512,512@8704+188z|abc|JPEG image|end of drive|2:17-18\n"
              "end finished 3");
}

TEST_F(Report, NamesXmlCannotHoldAsTheyAreStayWellFormed) {
    DfxmlReport Out;
    std::string Problem;
    ReportHeader H = Header();
    H.Source = std::string("/dev/\x01x\xE9y<&>\"'");  // a control byte and a Latin-1 byte
    ASSERT_TRUE(Out.Create(Work / "report.xml", H, Problem)) << Problem;
    RecoveredFile F = File("a&b<c>.jpg", 0, 512, FileEnding::NextHeader);
    F.Format = "caf\xC3\xA9 \xEF\xBF\xBF";  // valid UTF-8, then U+FFFF, not an XML character
    ASSERT_TRUE(Out.Add(F, 512, ""));
    ASSERT_TRUE(Out.Finish("finished", 1, 0));
    const std::string Lines = Parsed();
    ASSERT_NE(Lines, "") << "not well-formed";
    EXPECT_NE(Lines.find("source /dev/?x\xC3\xA9y<&>\"'"), std::string::npos) << Lines;
    EXPECT_NE(
        Lines.find("a&b<c>.jpg|512|0@0+512|-|caf\xC3\xA9 \xC3\xAF\xC2\xBF\xC2\xBF|next header"),
        std::string::npos)
        << Lines;
}

TEST_F(Report, DigestsFilledInLaterLeaveTheReportWellFormed) {
    DfxmlReport Out;
    std::string Problem;
    ASSERT_TRUE(Out.Create(Work / "report.xml", Header(), Problem)) << Problem;
    uint64_t First = 0, Second = 0;
    ASSERT_TRUE(Out.AddAwaitingDigest(File("f1.jpg", 0, 512, FileEnding::NextHeader), 512, First));
    ASSERT_TRUE(
        Out.AddAwaitingDigest(File("f2.jpg", 512, 512, FileEnding::NextHeader), 512, Second));
    const uint64_t Good = Out.GoodBytes();
    std::string Text = ReadText(Work / "report.xml");
    const std::vector<AwaitedDigest> Awaited = DfxmlReport::AwaitedDigests(Text);
    ASSERT_EQ(Awaited.size(), 2u);
    EXPECT_EQ(Awaited[0].Name, "f1.jpg");
    EXPECT_EQ(Awaited[0].DigestAt, First);
    EXPECT_EQ(Awaited[1].DigestAt, Second);
    // A report is not trusted to name files outside its folder.
    const size_t Name = Text.find("f1.jpg");
    EXPECT_EQ(DfxmlReport::AwaitedDigests(Text.replace(Name, 6, "../f1.jpg")).size(), 1u);
    // The second file's digest comes first, and for the first none could be worked out.
    ASSERT_TRUE(Out.SetDigest(Second, Sha1::Hex(Sha1().Final())));
    ASSERT_TRUE(Out.SetDigest(First, ""));
    EXPECT_EQ(Out.GoodBytes(), Good) << "filled in place";
    ASSERT_TRUE(Out.Finish("finished", 2, 0));
    EXPECT_EQ(Parsed(),
              "source /dev/card <1> 1048576 1.4.0 JPEG image,Zip & co cut=1,retries=3\n"
              "f1.jpg|512|0@0+512|-|JPEG image|next header|0:\n"
              "f2.jpg|512|0@512+512|da39a3ee5e6b4b0d3255bfef95601890afd80709|JPEG image|"
              "next header|0:\n"
              "end finished 2");
}

TEST_F(Report, CutOffByACrashAndContinuedIsWholeAgain) {
    uint64_t Good = 0;
    {
        DfxmlReport Out;
        std::string Problem;
        ASSERT_TRUE(Out.Create(Work / "report.xml", Header(), Problem)) << Problem;
        ASSERT_TRUE(Out.Add(File("f1.jpg", 0, 512, FileEnding::NextHeader), 512, ""));
        Good = Out.GoodBytes();
        // The next entry was being written when the program died.
        ASSERT_TRUE(Out.Add(File("f2.jpg", 512, 512, FileEnding::NextHeader), 512, ""));
        ASSERT_TRUE(Out.Flush());
    }
    ::truncate((Work / "report.xml").c_str(), static_cast<off_t>(Good + 40));
    EXPECT_EQ(Parsed(), "") << "a cut-off report is not well-formed";

    DfxmlReport Again;
    std::string Problem;
    ASSERT_TRUE(Again.Continue(Work / "report.xml", Good, Problem)) << Problem;
    ASSERT_TRUE(Again.Add(File("f2.jpg", 512, 1024, FileEnding::CheckedEnd), 512, ""));
    ASSERT_TRUE(Again.Finish("finished", 2, 0));
    const std::string Lines = Parsed();
    EXPECT_NE(Lines.find("f1.jpg|512|"), std::string::npos) << Lines;
    EXPECT_NE(Lines.find("f2.jpg|1024|0@512+1024|-|JPEG image|checked end"), std::string::npos)
        << Lines;

    DfxmlReport TooShort;
    EXPECT_FALSE(TooShort.Continue(Work / "report.xml", 1 << 30, Problem));
    EXPECT_EQ(Problem.find("is shorter than the scan left it") != std::string::npos, true)
        << Problem;
}

}  // namespace
