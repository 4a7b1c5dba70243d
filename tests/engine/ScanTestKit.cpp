/*
 * Builds the pieces a scan test puts together: sector images with chosen header sectors, a
 * three-format catalogue in DataStorage, a ScanEvents that records every call, and a ScanRig that
 * runs one recovery. A test sets up the catalogue, attaches an image through the rig and runs it
 * with a RecordingEvents. It then compares the written files with SectorsOf or Zeroed copies of
 * the image. Run reads DataStorage->Formats, so the catalogue must exist first.
 */
#include "tests/engine/ScanTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "catalogue/FileTypes.h"
#include "catalogue/HeaderDetector.h"
#include "drives/DriveMap.h"
#include "drives/DriveSources.h"

std::vector<uint8_t> MakeImage(uint64_t Sectors, const std::map<uint64_t, char>& Headers,
                               uint32_t SectorSize) {
    std::vector<uint8_t> Image(Sectors * SectorSize);
    for (uint64_t s = 0; s < Sectors; ++s) {
        uint8_t* Sector = Image.data() + s * SectorSize;
        for (uint32_t i = 0; i < SectorSize; ++i)
            Sector[i] = static_cast<uint8_t>((s * 31 + i * 7 + 1) % 251);
        Sector[0] = 'x';
        Sector[1] = static_cast<uint8_t>(s);
        Sector[2] = static_cast<uint8_t>(s >> 8);
        auto Header = Headers.find(s);
        // A header sector overwrites those three bytes with its character and keeps the filler
        // after them.
        if (Header != Headers.end())
            std::fill(Sector, Sector + 3, static_cast<uint8_t>(Header->second));
    }
    return Image;
}

std::vector<uint8_t> SectorsOf(const std::vector<uint8_t>& Image, uint64_t First, uint64_t Count,
                               uint32_t SectorSize) {
    // First + Count must lie within Image, because the iterators are not checked against its end.
    const auto Begin = Image.begin() + static_cast<std::ptrdiff_t>(First * SectorSize);
    return std::vector<uint8_t>(Begin, Begin + static_cast<std::ptrdiff_t>(Count * SectorSize));
}

// Image is taken by value, so the caller's copy is left as it was, and each listed sector must lie
// within it.
std::vector<uint8_t> Zeroed(std::vector<uint8_t> Image, const std::vector<uint64_t>& Sectors,
                            uint32_t SectorSize) {
    for (uint64_t s : Sectors)
        std::fill_n(Image.begin() + static_cast<std::ptrdiff_t>(s * SectorSize), SectorSize, 0);
    return Image;
}

std::vector<uint8_t> ReadWholeFile(const std::string& Path) {
    // A file that cannot be opened reads as an empty vector.
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In),
                                std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
}

std::vector<std::string> FolderEntries(const std::string& Folder) {
    std::vector<std::string> Names;
    std::error_code Problem;
    // The error_code overload makes a missing or unreadable folder give an empty list instead of
    // throwing, and only names are kept.
    for (const auto& Entry : fs::directory_iterator(Folder, Problem)) {
        Names.push_back(Entry.path().filename().string());
    }
    std::sort(Names.begin(), Names.end());
    return Names;
}

void UseTestCatalogue(const std::string& PrefixA, const std::string& ExtensionA) {
    if (DataStorage == nullptr) FileTypesStart("/nonexistent/marrowind-engine-test.ini");
    // Clearing first makes repeated calls replace the formats rather than add to them.
    DataStorage->Formats.Clear();
    struct Definition {
        const char* Title;
        int32_t Order;
        std::string Prefix, Extension;
        bool Search;
        const char* Script;
    };
    const Definition Definitions[] = {
        {"Format B", 2, "b", "bbb", true, "0=#$42,1=#$42,2=#$42"},
        {"Format A", 1, PrefixA, ExtensionA, true, "0=#$41,1=#$41,2=#65"},
        {"Format C", 3, "c", "ccc", false, "0=#$43,1=#$43,2=#$43"},
    };
    for (const Definition& D : Definitions) {
        auto Format = std::make_unique<TFormat>();
        Format->Title = D.Title;
        Format->Order = D.Order;
        Format->FilePrefix = D.Prefix;
        Format->FileExtension = D.Extension;
        Format->Search = D.Search;
        Format->ScanBytes = D.Script;
        DataStorage->Formats.Add(std::move(Format));
    }
}

const char* EndingName(ScanEnding Ending) {
    switch (Ending) {
        case ScanEnding::NotStarted:
            return "NotStarted";
        case ScanEnding::Finished:
            return "Finished";
        case ScanEnding::Cancelled:
            return "Cancelled";
        case ScanEnding::Fatal:
            return "Fatal";
    }
    return "?";
}

void RecordingEvents::Started(const ScanProgress& Start, const std::string& TargetFolder) {
    StartFigures = Start;
    StartedFolder = TargetFolder;
    Calls.push_back("Started(" + std::to_string(Start.TotalSectors) + ")");
}

void RecordingEvents::Progress(const ScanProgress& Now) {
    Figures.push_back(Now);
    // Progress goes only into Figures, never into Calls, so Calls holds the text events alone.
    if (OnProgress) OnProgress(Now);
}

void RecordingEvents::LogLine(const std::string& Line) {
    Log.push_back(Line);
    Calls.push_back("Log(" + Line + ")");
    if (OnLogLine) OnLogLine(Line);
}

void RecordingEvents::Ended(const ScanOutcome& Outcome) {
    Ending = Outcome;
    // Ending keeps only the last outcome, while EndedCalls shows whether Ended came more than
    // once.
    ++EndedCalls;
    Calls.push_back(std::string("Ended(") + EndingName(Outcome.Ending) + ")");
}

void RecordingEvents::WarnSameDrive(const std::string& Text) {
    Calls.push_back("Warn(" + Text + ")");
}

bool RecordingEvents::ConfirmOverwrite(const std::string& Text) {
    Questions.push_back(Text);
    Calls.push_back("Confirm(" + Text + ")");
    // Answers are used front first, and after that the answer is yes. With Answers {false}, the
    // first question gets false and every later one gets true.
    if (Answers.empty()) return true;
    const bool Answer = Answers.front();
    Answers.pop_front();
    return Answer;
}

std::vector<uint64_t> RecordingEvents::Sectors() const {
    std::vector<uint64_t> Current;
    for (const ScanProgress& Now : Figures) Current.push_back(Now.CurrentSector);
    return Current;
}

std::string SharedImagePath() {
    // The static folder is made on the first call and kept until the process exits, so every call
    // returns the same path.
    static TempFolder Folder;
    return Folder / "source.img";
}

bool ScanRig::Attach(const std::vector<uint8_t>& Image) {
    // A path set before the first Attach is kept, and the file is rewritten on every call.
    if (ImagePath.empty()) ImagePath = SharedImagePath();
    WriteWholeFile(ImagePath, Image);
    return AttachExisting(ImagePath);
}

bool ScanRig::AttachExisting(const std::string& Path) {
    std::string Error;
    DriveLetter = Drives.Attach(Path, SectorSize, Error);
    // A letter of 0 means the attach failed; the failure is recorded, but the test goes on.
    EXPECT_NE(DriveLetter, 0) << Error;
    return DriveLetter != 0;
}

std::unique_ptr<Source> ScanRig::OpenSource() {
    std::string Problem;
    std::unique_ptr<Source> Opened =
        OpenDriveSource(Drives, static_cast<uint8_t>(DriveLetter - 'A' + 1), Problem);
    EXPECT_NE(Opened, nullptr) << Problem;
    return Opened;
}

ScanOutcome ScanRig::Run(ScanEvents& Events) {
    const HeaderDetector Detector(DataStorage->Formats);
    ScanJob Job;
    Job.DriveLetter = DriveLetter;
    // When the letter is not in Drives, Job.Drive keeps its default value.
    if (const MappedDrive* Drive = Drives.Find(DriveLetter)) Job.Drive = *Drive;
    Job.Grants = Drives.Grants();
    Job.Detector = WithDetector ? &Detector : nullptr;
    Job.Settings = Settings;
    Job.From = From;
    // The outcome is kept so that File() can build paths in the folder this scan wrote to.
    Outcome = StartRecovery(Job, Events, Stop);
    return Outcome;
}

std::string ScanRig::StartLine() const {
    // For drive 'E' this gives "Recovery started. Current disk E:\", and the escaped backslash is
    // a single character.
    return std::string("Recovery started. Current disk ") + DriveLetter + ":\\";
}
