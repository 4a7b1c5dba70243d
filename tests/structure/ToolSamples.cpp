/*
 * Provides one folder of tool-made samples per program, made on the first call to
 * ToolSamplesFolder through a function-local static. ToolSamples lists that folder's files by
 * extension. ExpectEndsAtOwnSize feeds a sample to a reader, both alone and followed by 4096 bytes
 * of zeros, 0xFF or seeded random bytes, and expects an end at exactly the file's size.
 */
#include "tests/structure/ToolSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>

#include "tests/structure/StructureTestKit.h"

namespace {

// The folder, made on first use and removed when the program ends; or, under ctest, the one
// made once for the whole run (make_all_samples.sh), which is only read.
class SampleFolder {
public:
    // When the variable is set and non-empty, no scripts run: the folder is used only if its
    // "complete" marker exists, and otherwise stays empty.
    SampleFolder() {
        const char* Made = std::getenv("MARROWIND_STRUCTURE_SAMPLES");
        if (Made != nullptr && *Made != '\0') {
            if (std::filesystem::exists(std::filesystem::path(Made) / "complete")) {
                Folder = Made;
                Shared = true;
            }
            return;
        }
        // mkdtemp replaces the trailing XXXXXX in place, so the string's own writable buffer is
        // passed.
        std::string Template =
            (std::filesystem::temp_directory_path() / "marrowind-structure-samples-XXXXXX")
                .string();
        if (!mkdtemp(Template.data())) return;
        Folder = Template;
        const std::string Source = MARROWIND_SOURCE_DIR;
        // The three scripts are chained with &&, so the first failure skips the rest; their output
        // is discarded.
        const std::string Commands =
            "bash '" + Source + "/tests/catalogue/samples/make_samples.sh' '" + Folder.string() +
            "' >/dev/null 2>&1 && bash '" + Source + "/tests/structure/make_archive_samples.sh' '" +
            Folder.string() + "' >/dev/null 2>&1 && bash '" + Source +
            "/tests/structure/make_picture_samples.sh' '" + Folder.string() + "' >/dev/null 2>&1";
        // On a failed run the partial folder is removed and the path cleared, so callers see an
        // empty folder and find no samples.
        if (std::system(Commands.c_str()) != 0) {
            std::filesystem::remove_all(Folder);
            Folder.clear();
        }
    }
    // The error_code overload keeps removal failures from throwing out of the destructor. A shared
    // folder is left in place.
    ~SampleFolder() {
        std::error_code Ignored;
        if (!Folder.empty() && !Shared) std::filesystem::remove_all(Folder, Ignored);
    }
    std::filesystem::path Folder;
    bool Shared = false;  // the run's set, only read
};

const SampleFolder& Samples() {
    // Constructed on first call and destroyed when the program exits, which removes a private
    // folder.
    static const SampleFolder Made;
    return Made;
}

}  // namespace

const std::filesystem::path& ToolSamplesFolder() {
    return Samples().Folder;
}

std::vector<std::filesystem::path> ToolSamples(std::initializer_list<std::string_view> Extensions) {
    std::vector<std::filesystem::path> Found;
    const std::filesystem::path& Folder = ToolSamplesFolder();
    if (Folder.empty()) return Found;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
        const std::string Extension = Entry.path().extension().string();
        // Skips names with no extension or a bare dot. substr(1) drops the dot, and matching is
        // case-sensitive, so ".JPG" does not match "jpg".
        if (Extension.size() < 2) continue;
        if (std::find(Extensions.begin(), Extensions.end(),
                      std::string_view(Extension).substr(1)) != Extensions.end())
            Found.push_back(Entry.path());
    }
    std::sort(Found.begin(), Found.end());
    return Found;
}

void ExpectEndsAtOwnSize(std::string_view Structure, const std::filesystem::path& Sample,
                         bool LooksAhead) {
    SCOPED_TRACE(Sample.filename().string());
    const Bytes File = ReadWholeFile(Sample);
    ASSERT_FALSE(File.empty());
    const StructureAnswer Alone = FeedEverySplit(Structure, File);
    // LooksAhead excuses only a Continue answer; any other answer must still be an end at the
    // file's size.
    if (!(LooksAhead && Alone == StructureAnswer::Continue())) {
        EXPECT_EQ(Alone, StructureAnswer::EndsAt(File.size())) << "fed alone";
    }

    // Seeded with the file size, so each file gets the same noise on every run.
    std::mt19937 Random(static_cast<unsigned>(File.size()));
    Bytes Noise(4096);
    for (uint8_t& Byte : Noise) Byte = static_cast<uint8_t>(Random());
    Bytes WithNoise = File;
    WithNoise.insert(WithNoise.end(), Noise.begin(), Noise.end());
    const struct {
        const char* What;
        Bytes Data;
    } Cases[] = {{"zeros", Followed(File, 4096, 0)},
                 {"0xFF bytes", Followed(File, 4096, 0xFF)},
                 {"random bytes", WithNoise}};
    for (const auto& Case : Cases) {
        // Large files in sector-sized pieces and whole only: the other splits of every byte
        // are covered by the small samples and would only make the run long.
        const StructureAnswer Answer = File.size() > (2 << 20)
                                           ? FeedInPieces(Structure, Case.Data, 512)
                                           : FeedEverySplit(Structure, Case.Data);
        // For large files, the whole input fed in one piece must give the same answer as
        // sector-sized pieces.
        if (File.size() > (2 << 20)) {
            EXPECT_EQ(FeedInPieces(Structure, Case.Data, Case.Data.size()), Answer);
        }
        EXPECT_EQ(Answer, StructureAnswer::EndsAt(File.size())) << "followed by " << Case.What;
    }
}
