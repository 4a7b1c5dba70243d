// The format catalogue: format definitions, their list, and the INI file that holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One format definition. Fields in the catalogue file's order; defaults as a new format gets.
class TFormat {
public:
    std::string Category = "Miscelaneous";
    std::string Title = "Untitled";
    int32_t Order = 0;
    std::string FileExtension = "UNKNOWN";
    std::string TypeDescription;
    std::string FilePrefix = "file";
    bool Search = false;
    std::string ScanBytes;  // signature script, lines separated by CR LF
    // The structure that tells where a file of this format ends (a name the scan knows, as
    // "jpeg"); empty: the file runs to the next header. An unknown name is kept as it is.
    std::string FileEnd;
    int32_t LineCount = 0;  // valid from the last PrepareDetection on

    // The entries of signature line LineIndex (0-based, below LineCount), one per element;
    // an empty list for an index outside the script.
    std::vector<std::string> GetLineEntries(int32_t LineIndex) const;
    // Number of lines of the stripped script; 0 for an empty script.
    int32_t CountLines() const;
    // LineCount := CountLines().
    void Prepare();
};

// An ordered list of formats that owns its elements.
class TFormatsList {
public:
    int Count() const { return static_cast<int>(Items.size()); }
    TFormat* operator[](int Index) const { return Items[static_cast<size_t>(Index)].get(); }
    // Appends and returns the format, now owned by the list.
    TFormat* Add(std::unique_ptr<TFormat> Format);
    // Takes Format out of the list without destroying it; null when it is not in the list.
    std::unique_ptr<TFormat> Extract(TFormat* Format);
    void Clear() { Items.clear(); }
    // Ascending by Order with the list's quicksort, which arranges ties in its own way.
    void SortByOrder();

private:
    std::vector<std::unique_ptr<TFormat>> Items;
};

// The catalogue and the INI file it lives in.
class TDataStorage {
public:
    bool Modified = false;  // set by every edit, never cleared
    TFormatsList Formats;   // catalogue order
    std::string FileName;   // the catalogue file read; the start-up step chooses which one
    // Where Save writes when it is not FileName: a user's copy of a catalogue that cannot be
    // written where it was shipped. Empty: FileName.
    std::string SaveFileName;

    // The file Save writes to.
    const std::string& SaveTarget() const { return SaveFileName.empty() ? FileName : SaveFileName; }

    // Fills Formats from FileName. A missing or unreadable file gives an empty catalogue.
    // Values are read whole, without the blanks around them.
    void Load();
    // Writes the catalogue when Modified is set. Answers false only when the file had to be
    // written and could not be; true when it was written or there was nothing to write.
    // The new text goes to a file beside the old one, which it then replaces, so a failed
    // save leaves the old file as it was; an existing file that cannot be read is not
    // replaced. Line breaks in a script are stored as "%$", a lone CR or LF included.
    // The text is FileName's with the catalogue's sections rewritten, saved to SaveTarget().
    // The folder of a SaveTarget() other than FileName is made when it is missing; FileName's
    // own folder never is.
    bool Save();
};

// The one catalogue of the program, alive between the module's start and stop.
extern TDataStorage* DataStorage;

// Module start: creates DataStorage with the given file and loads it; SaveFileName as in
// TDataStorage.
void FileTypesStart(const std::string& FileName, const std::string& SaveFileName = {});
// Module stop: saves (when modified) and destroys DataStorage. Answers Save's result.
bool FileTypesStop();
