// A scan continued with --resume goes on writing the image the interrupted scan began, also
// when --image is not given again: the room that image still needs (the part of the card not
// read yet) is checked before the scan goes on, never found halfway.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "tests/cli/ScannerProcess.h"
#include "tests/support/FaultyImage.h"
#include "tests/support/TmpfsMount.h"

namespace {

constexpr uint64_t Sector = 512;

// Sectors bytes with "AAA" starting every Every-th sector and other bytes that never do.
std::string CardBytes(uint64_t Sectors, uint64_t Every) {
    std::string Bytes(Sectors * Sector, 'b');
    for (uint64_t At = 0; At < Sectors; At += Every) Bytes.replace(At * Sector, 3, "AAA");
    return Bytes;
}

TEST(ResumeRoom, TheImageOfAContinuedScanNeedsRoomForWhatItHasNotRead) {
    if (!RunningAsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (auto Reason = FaultyImage::Unavailable()) GTEST_SKIP() << *Reason;
    WorkFolder Work;
    WriteText(Work / "one.ini", OneFormatCatalogue);
    const std::string Bytes = CardBytes(4096, 512);  // 2 MiB, a file every 256 KiB
    WriteText(Work / "card.raw", Bytes);
    FaultyImage::Options Slow;
    Slow.ReadDelay = std::chrono::milliseconds(2);
    FaultyImage Card(Work / "card.raw", Slow);
    ASSERT_TRUE(Card.Mounted()) << Card.Error();
    const std::string Small = Work / "small";
    const TmpfsMount Mounted(Small, "6m");
    ASSERT_TRUE(Mounted.Ready());
    const std::string Dest = Small + "/out";
    const std::string Image = Small + "/card.img";

    {  // killed once the second file has begun
        ScannerProcess Scanner({"--catalogue", Work / "one.ini", "--sectors-per-read", "16",
                                "--image", Image, Card.Path(), Dest},
                               Work / "stderr.txt");
        std::string Line;
        int Files = 0;
        while (Scanner.ReadLine(Line))
            if (Line.rfind("Recovering file:", 0) == 0 && ++Files == 2) break;
        Scanner.Signal(SIGKILL);
        ASSERT_EQ(Scanner.Finish(), 128 + SIGKILL);
    }
    // Room for a quarter of a card: less than what is left to read.
    const std::string Filler = Small + "/filler";
    WriteText(Filler, std::string(FreeBytes(Small) - (512 << 10), 'f'));
    const std::vector<std::string> Resume = {"--catalogue", Work / "one.ini", "--resume",
                                             Card.Path(), Dest};
    const ScanResult Refused = RunScanner(Resume, Work.Path());
    EXPECT_EQ(Refused.Exit, 2);
    EXPECT_NE(
        Refused.Errors.find("not enough free space for the image '" + Image + "': it needs up to "),
        std::string::npos)
        << Refused.Errors;
    EXPECT_NE(Refused.Errors.find("(the part of the drive not read yet)"), std::string::npos)
        << Refused.Errors;
    EXPECT_TRUE(Refused.Lines.empty()) << "the scan did not go on";

    ASSERT_TRUE(Shell("rm '" + Filler + "'"));
    const ScanResult Continued = RunScanner(Resume, Work.Path());
    EXPECT_EQ(Continued.Exit, 0) << Continued.Errors;
    EXPECT_EQ(ReadText(Image), Bytes);
    EXPECT_EQ(RecoveredFiles(Dest).size(), 8u);
}

}  // namespace
