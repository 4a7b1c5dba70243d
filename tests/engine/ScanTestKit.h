// Shared pieces of the scan tests: a temporary folder, a source image with headers at chosen
// sectors, a tiny catalogue of test formats, and a display that records what the scan shows.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/RecoveryScan.h"

namespace fs = std::filesystem;

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& Path() const { return Root; }
    std::string operator/(const std::string& Name) const { return (Root / Name).string(); }

private:
    fs::path Root;
};

// Test formats: 'A' sectors begin with "AAA" (prefix "a", extension "aaa"), 'B' sectors with
// "BBB" (prefix "b", extension "bbb"), 'C' sectors with "CCC" (a format the search skips).
// Every other sector holds a pattern unique to its number and starts with none of these.
std::vector<uint8_t> MakeImage(uint64_t Sectors, const std::map<uint64_t, char>& Headers,
                               uint32_t SectorSize = 512);
// The bytes of sectors [First, First + Count) of Image.
std::vector<uint8_t> SectorsOf(const std::vector<uint8_t>& Image, uint64_t First, uint64_t Count,
                               uint32_t SectorSize = 512);
std::vector<uint8_t> ReadWholeFile(const std::string& Path);
void WriteWholeFile(const std::string& Path, const std::vector<uint8_t>& Bytes);
// The names of the entries of Folder, sorted.
std::vector<std::string> FolderEntries(const std::string& Folder);

// Puts the test formats into the catalogue (created on first use), replacing what was there.
// PrefixA / ExtensionA change format A's prefix and extension.
void UseTestCatalogue(const std::string& PrefixA = "a", const std::string& ExtensionA = "aaa");

// Records every display call. Per-sector calls are kept as values, the others as text in
// the order they came.
class RecordingDisplay : public ScanDisplay {
public:
    explicit RecordingDisplay(ScanState& State) : State(State) {}

    std::vector<std::string> Calls;  // "Start(0)", "Log(...)", "Warn(...)", ...
    std::vector<std::string> Log;
    std::vector<uint64_t> Sectors;  // ShowCurrentSector, in order
    std::vector<int> Percents;      // SetProgress, in order
    std::vector<std::string> Questions;
    std::deque<bool> Answers;  // for ConfirmOverwrite; Yes when empty
    int32_t ReadErrorsShown = -1;
    int32_t FilesFoundShown = -1;
    int Pumps = 0;
    bool ScanningAtCheckState = false;
    std::function<void()> OnPump;
    std::function<void()> OnFilesFound;

    void SetStartEnabled(bool Enabled) override {
        Calls.push_back("Start(" + std::to_string(Enabled) + ")");
    }
    void SetStopEnabled(bool Enabled) override {
        Calls.push_back("Stop(" + std::to_string(Enabled) + ")");
    }
    void ShowReadErrors(int32_t Count) override { ReadErrorsShown = Count; }
    void ShowTotalSectors(uint64_t Total) override {
        Calls.push_back("Total(" + std::to_string(Total) + ")");
    }
    void ShowStatus(const std::string& Word) override { Calls.push_back("Status(" + Word + ")"); }
    void SetAnimation(bool Running) override {
        Calls.push_back("Animation(" + std::to_string(Running) + ")");
    }
    void ShowCurrentSector(uint64_t Sector) override { Sectors.push_back(Sector); }
    void SetProgress(int Percent) override { Percents.push_back(Percent); }
    void ShowFilesFound(int32_t Count) override {
        FilesFoundShown = Count;
        if (OnFilesFound) OnFilesFound();
    }
    void AppendLog(const std::string& Line) override {
        Log.push_back(Line);
        Calls.push_back("Log(" + Line + ")");
    }
    void Pump() override {
        ++Pumps;
        if (OnPump) OnPump();
    }
    void CheckState() override {
        ScanningAtCheckState = State.FScanning;
        Calls.push_back("CheckState");
    }
    void WarnSameDrive(const std::string& Text) override { Calls.push_back("Warn(" + Text + ")"); }
    bool ConfirmOverwrite(const std::string& Text) override {
        Questions.push_back(Text);
        if (Answers.empty()) return true;
        const bool Answer = Answers.front();
        Answers.pop_front();
        return Answer;
    }

    // The sector being processed (the last one shown).
    uint64_t LastSector() const { return Sectors.empty() ? UINT64_MAX : Sectors.back(); }

private:
    ScanState& State;
};

// Everything one scan needs: an image attached as a drive, a destination, the settings.
struct ScanRig {
    std::string ImagePath;
    std::string Destination;
    int32_t RetryCount = 1;
    int32_t SectorsToRead = 5000;
    uint32_t SectorSize = 512;
    ScanState State;

    // Writes Image to ImagePath and attaches it; false (with a test failure) when it cannot.
    bool Attach(const std::vector<uint8_t>& Image);
    // Runs StartRecovery with the rig's settings; Destination gets the value the scan left.
    void Run(ScanDisplay& Display);
};

// The image every test of this process scans: one path, so one drive letter.
std::string SharedImagePath();
