// Every output file is told to the front end before it exists, so that a front end keeping the
// scan's state (to continue it after a kill) names each file the scan makes before it is made:
// a scan killed between the two leaves no file that its state does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/ScanTestKit.h"

namespace {

// Records, for each file told, whether it already existed then and whether it did after.
class FileWatch : public RecordingEvents {
public:
    std::vector<std::string> Told;
    void FileOpened(const OpenedFile& File) override {
        Told.push_back(File.Name + (fs::exists(Folder + File.Name) ? " existed" : " not yet"));
    }
    void Started(const ScanProgress& Start, const std::string& TargetFolder) override {
        Folder = TargetFolder;
        RecordingEvents::Started(Start, TargetFolder);
    }

private:
    std::string Folder;
};

TEST(OpenedFiles, EachFileIsToldBeforeItIsMade) {
    UseTestCatalogue();
    TempFolder Dest;
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    Rig.Settings.SectorsToRead = 8;
    ASSERT_TRUE(Rig.Attach(MakeImage(48, {{0, 'A'}, {5, 'B'}, {30, 'A'}})));
    FileWatch Events;
    EXPECT_EQ(Rig.Run(Events).Ending, ScanEnding::Finished);
    EXPECT_EQ(Events.Told,
              (std::vector<std::string>{"a1.aaa not yet", "b2.bbb not yet", "a3.aaa not yet"}));
    EXPECT_EQ(FolderEntries(Dest / "out"),
              (std::vector<std::string>{"a1.aaa", "a3.aaa", "b2.bbb"}));
}

}  // namespace
