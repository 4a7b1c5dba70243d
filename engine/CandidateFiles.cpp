#include "engine/CandidateFiles.h"

#include <algorithm>
#include <utility>

#include "catalogue/HeaderDetector.h"

void CandidateFiles::Add(uint64_t Start, const TDetectedFormat* Format,
                         std::unique_ptr<FileStructureReader> Reader, StructureAnswer First,
                         uint64_t Fed, bool Broke) {
    Candidate& Added = List.emplace_back();
    Added.Start = Start;
    Added.Format = Format;
    Added.Fed = Fed;
    if (Broke) {
        Added.Now = Candidate::State::Broke;
    } else if (!Reader) {
        Added.Now = Candidate::State::NoStructure;
    } else if (First.State == StructureState::Ends) {
        Added.Now = Candidate::State::Ended;
        Added.Length = First.Length;
        Added.Checked = Reader->EndChecked();
    } else {
        Added.Reader = std::move(Reader);
    }
}

void CandidateFiles::Feed(const uint8_t* Data, size_t Size) {
    for (Candidate& Each : List) {
        if (Each.Now != Candidate::State::Open) continue;
        const StructureAnswer Answer = Each.Reader->Feed(Data, Size);
        Each.Fed += Size;
        if (Answer.State == StructureState::Continues) {
            const uint64_t Claimed = Each.Reader->Claimed();
            if (Claimed <= DriveEnd - std::min(DriveEnd, Each.Start)) continue;
            Each.Now = Candidate::State::Broke;
            Each.Reader.reset();
            continue;
        }
        if (Answer.State == StructureState::Ends) {
            Each.Now = Candidate::State::Ended;
            Each.Length = Answer.Length;
            Each.Checked = Each.Reader->EndChecked();
        } else {
            Each.Now = Candidate::State::Broke;
        }
        Each.Reader.reset();
    }
}

CandidateFiles::Plan CandidateFiles::Settle(uint64_t End, bool Checked,
                                            std::string_view Enclosing) {
    Plan Result;
    // A checked end takes in what lies before it; nothing else does.
    uint64_t TakenUpTo = Checked ? End : 0;
    while (!List.empty()) {
        Candidate Each = std::move(List.front());
        List.pop_front();
        if (Each.Now == Candidate::State::Ended && Each.Start + Each.Length == End &&
            Each.Checked == Checked && !Enclosing.empty() && Each.Format &&
            Each.Format->Title == Enclosing)
            continue;  // the enclosing file's own tail
        if (Each.Start < TakenUpTo) {
            // Inside a file with a checked end it belongs to that file; one that is a whole
            // file of its own by its own structure is given on its own as well, since bytes
            // overwritten in place leave the enclosing file's references intact.
            if (Each.Now == Candidate::State::Ended) {
                Result.Files.push_back(
                    {Each.Start, Each.Start + Each.Length, Each.Format,
                     Each.Checked ? FileEnding::CheckedEnd : FileEnding::UncheckedEnd});
            }
            continue;
        }
        switch (Each.Now) {
            case Candidate::State::Ended: {
                const uint64_t Stop = Each.Start + Each.Length;
                Result.Files.push_back(
                    {Each.Start, Stop, Each.Format,
                     Each.Checked ? FileEnding::CheckedEnd : FileEnding::UncheckedEnd});
                if (Each.Checked) TakenUpTo = Stop;
                break;
            }
            case Candidate::State::Broke:
            case Candidate::State::NoStructure:
                // Up to the next header, or on as the open file when no header followed yet.
                if (List.empty()) {
                    Result.Next = std::make_unique<Candidate>(std::move(Each));
                    return Result;
                }
                Result.Files.push_back({Each.Start, List.front().Start, Each.Format,
                                        Each.Now == Candidate::State::Broke
                                            ? FileEnding::Broken
                                            : FileEnding::NextHeader});
                break;
            case Candidate::State::Open:
                Result.Next = std::make_unique<Candidate>(std::move(Each));
                return Result;
        }
    }
    return Result;
}
