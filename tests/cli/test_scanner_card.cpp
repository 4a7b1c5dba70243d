// End to end: a FAT32 memory card image holding real files of several formats, quick-formatted
// again, scanned by marrowind-scan with the default catalogue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cli/ScannerProcess.h"

namespace {

// One file put on the card and the extension its recovered copy should carry.
struct SampleFile {
    std::string Name;
    std::string Extension;  // of the recovered file, from the default catalogue
    std::string Command;    // makes the file in the current folder
};

// Order matters: the zip command makes numbers.txt, which the 7z command then packs, and the zip
// also holds picture.png made before it.
const std::vector<SampleFile> Samples = {
    {"photo.jpg", "jpg", "convert -size 640x480 gradient:red-blue -quality 90 photo.jpg"},
    {"picture.png", "png", "convert -size 300x200 gradient:green-yellow picture.png"},
    {"anim.gif", "gif", "convert -size 120x80 xc:orange anim.gif"},
    {"tone.wav", "wav", "sox -n -r 22050 -c 1 tone.wav synth 0.5 sine 440"},
    {"song.mp3", "mp3",
     "sox -n -r 44100 -c 2 long.wav synth 1 sine 300 && lame --quiet --tt Tone long.wav song.mp3"},
    {"archive.zip", "zip",
     "seq 1 3000 > numbers.txt && zip -q archive.zip numbers.txt picture.png"},
    {"numbers.gz", "gz", "seq 1 5000 | gzip -n > numbers.gz"},
    {"pack.7z", "7z", "7z a -bd pack.7z numbers.txt"},
    {"notes.sqlite", "sqlite",
     "sqlite3 notes.sqlite 'create table t(x); insert into t values (1),(2),(3);'"},
};

// Keeps the first 64 characters of sha256sum's output line, the hex digest. Empty when the command
// cannot start.
std::string Sha256(const std::string& Path) {
    std::string Line;
    FILE* Pipe = popen(("sha256sum '" + Path + "'").c_str(), "r");
    if (Pipe == nullptr) return Line;
    char Text[200] = {};
    if (std::fgets(Text, sizeof Text, Pipe) != nullptr) Line = Text;
    pclose(Pipe);
    return Line.substr(0, 64);
}

// True when Whole begins with Start. A recovered file may run past the original's end.
bool StartsWith(const std::vector<unsigned char>& Whole, const std::vector<unsigned char>& Start) {
    return Whole.size() >= Start.size() && std::equal(Start.begin(), Start.end(), Whole.begin());
}

// Runs Command and answers its first line of output; empty on failure.
std::string FirstLine(const std::string& Command) {
    std::string Line;
    FILE* Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr) return Line;
    char Text[256] = {};
    if (std::fgets(Text, sizeof Text, Pipe) != nullptr) Line = Text;
    pclose(Pipe);
    while (!Line.empty() && Line.back() == '\n') Line.pop_back();
    return Line;
}

// Detaches a loop device when the test ends, however it ends.
struct LoopDevice {
    std::string Path;
    // An empty Path means nothing was attached, so nothing is detached.
    ~LoopDevice() {
        if (!Path.empty()) Shell("losetup -d '" + Path + "'");
    }
};

enum class Source { ImageFile, LoopDevice };

// Runs once on the image file and once on a read-only loop device over it.
class ScannerCard : public testing::TestWithParam<Source> {};

TEST_P(ScannerCard, EveryFileOfAQuickFormattedFat32CardComesBack) {
    // Attaching a loop device needs root, so that variant is skipped otherwise.
    if (GetParam() == Source::LoopDevice && geteuid() != 0)
        GTEST_SKIP() << "needs root for a loop device";
    WorkFolder Work;
    const std::string Files = Work / "files";
    ASSERT_TRUE(Shell("mkdir -p '" + Files + "'"));
    std::vector<SampleFile> Made = Samples;
    // The PDF sample is added only when gs is installed.
    if (Shell("command -v gs")) {
        Made.push_back(
            {"letter.pdf", "pdf",
             "gs -q -sDEVICE=pdfwrite -o letter.pdf -c '/Helvetica findfont 20 scalefont setfont "
             "72 700 moveto (Recovered) show showpage'"});
    }
    for (const SampleFile& File : Made) {
        ASSERT_TRUE(Shell("cd '" + Files + "' && " + File.Command)) << File.Command;
    }

    const std::string Card = Work / "card.img";
    ASSERT_TRUE(Shell("truncate -s 64M '" + Card + "' && mkfs.vfat -F 32 -n CARD '" + Card + "'"));
    std::string Copy = "mcopy -i '" + Card + "'";
    for (const SampleFile& File : Made) Copy += " '" + Files + "/" + File.Name + "'";
    ASSERT_TRUE(Shell(Copy + " ::/"));
    ASSERT_TRUE(
        Shell("mkfs.vfat -F 32 -n CARD '" + Card + "'"));  // the quick format that lost them
    ASSERT_FALSE(Shell("mdir -i '" + Card + "' ::/photo.jpg"));
    // The hash taken here shows afterwards that the scan did not write to the image.
    const std::string Before = Sha256(Card);

    LoopDevice Loop;
    std::string Scanned = Card;
    if (GetParam() == Source::LoopDevice) {
        // -r attaches read-only, -f takes the first free device and --show prints its path.
        Loop.Path = FirstLine("losetup -r -f --show '" + Card + "'");
        ASSERT_FALSE(Loop.Path.empty()) << "losetup failed";
        Scanned = Loop.Path;
    }
    const std::string Dest = Work / "rescued";
    // stderr.txt lands in the work folder, and the recovered files go to Dest.
    const ScanResult Result = RunScanner({Scanned, Dest}, Work.Path());
    EXPECT_EQ(Result.Exit, 0) << Result.Errors;
    EXPECT_EQ(Sha256(Card), Before) << "the scanned image changed";
    ASSERT_FALSE(Result.Lines.empty());
    // rfind at position 0 checks a prefix: the disk name after it varies.
    EXPECT_EQ(Result.Lines.front().rfind("Recovery started. Current disk ", 0), 0u);
    EXPECT_EQ(Result.Lines.back(), "Recovery finished.");

    const std::vector<std::string> Recovered = RecoveredFiles(Dest);
    // Each sample must come back as a recovered file of its extension whose bytes begin with the
    // original's.
    for (const SampleFile& File : Made) {
        const std::vector<unsigned char> Original = FileBytes(Files + "/" + File.Name);
        ASSERT_FALSE(Original.empty()) << File.Name;
        bool Found = false;
        for (const std::string& Name : Recovered) {
            // The name must be longer than the extension and end with it, so the extension alone
            // is not accepted as a name.
            const bool RightKind = Name.size() > File.Extension.size() &&
                                   Name.compare(Name.size() - File.Extension.size(),
                                                std::string::npos, File.Extension) == 0;
            if (RightKind && StartsWith(FileBytes(Dest + "/" + Name), Original)) Found = true;
        }
        EXPECT_TRUE(Found) << File.Name << " did not come back as the start of a ."
                           << File.Extension << " file";
    }
    // Every recovered file was announced on standard output.
    for (const std::string& Name : Recovered) {
        // Each recovered name must appear as its own "Recovering file: <name>..." line.
        EXPECT_NE(
            std::find(Result.Lines.begin(), Result.Lines.end(), "Recovering file: " + Name + "..."),
            Result.Lines.end())
            << Name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ScannerCard,
                         testing::Values(Source::ImageFile, Source::LoopDevice),
                         [](const testing::TestParamInfo<Source>& Info) {
                             // Gives the two instances readable names.
                             return std::string(Info.param == Source::ImageFile ? "ImageFile"
                                                                                : "LoopDevice");
                         });

}  // namespace
