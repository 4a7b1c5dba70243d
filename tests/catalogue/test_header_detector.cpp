// The detector a scan owns: formats whose two-byte mark only their structure makes safe are
// left out when files are not cut at their end.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "catalogue/FileTypes.h"
#include "catalogue/HeaderDetector.h"

namespace {

std::unique_ptr<TFormat> Format(const char* Prefix, const char* Script, const char* FileEnd) {
    auto F = std::make_unique<TFormat>();
    F->Title = Prefix;
    F->FilePrefix = Prefix;
    F->FileExtension = Prefix;
    F->Search = true;
    F->ScanBytes = Script;
    F->FileEnd = FileEnd;
    return F;
}

TEST(HeaderDetector, ShortMarksAreSearchedOnlyWhileFilesAreCutAtTheirEnd) {
    const struct {
        const char* Name;
        const char* Script;
        const char* FileEnd;
        bool SearchedWhenNotCutting;
    } Cases[] = {
        {"a two-byte mark with a structure", "0=#$FF,1=#$FB", "mp3", false},
        {"several short lines with a structure", "0=#$FF,1=#$FB\r\n0=#$FF,1=#$FA", "mp3", false},
        {"a short line beside a long one", "0=#$FF,1=#$FB\r\n0=#$FF,1=#$FB,2=#$90,3=#$64", "mp3",
         true},
        {"a three-byte mark with a structure", "0=#$FF,1=#$FB,2=#$90", "mp3", true},
        {"a two-byte mark without a structure", "0=#$FF,1=#$FB", "", true},
    };
    std::array<uint8_t, 512> Sector{};
    Sector[0] = 0xFF, Sector[1] = 0xFB, Sector[2] = 0x90, Sector[3] = 0x64;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TFormatsList List;
        List.Add(Format("x", Case.Script, Case.FileEnd));
        EXPECT_EQ(HeaderDetector::NeedsItsStructure(*List[0]), !Case.SearchedWhenNotCutting);
        EXPECT_NE(HeaderDetector(List, true).Detect(Sector.data(), 512), nullptr);
        EXPECT_EQ(HeaderDetector(List, false).Detect(Sector.data(), 512) != nullptr,
                  Case.SearchedWhenNotCutting);
    }
}

}  // namespace
