#include "ui/DriveListSurvey.h"

#include <mutex>
#include <set>
#include <thread>

#include "drives/SourceAccess.h"

// What the survey threads and the window share. The threads outlive the window when a drive
// does not answer, so they hold this and never the window itself.
struct DriveListSurvey::Shared {
    std::mutex Lock;  // guards the members below
    DriveListSurvey* Owner = nullptr;
    std::set<std::string> Running;  // identities of the drives being surveyed
};

DriveListSurvey::DriveListSurvey(std::shared_ptr<const SourceGrants> Grants,
                                 std::function<void(const DriveSurveyAnswer&)> Answered,
                                 QObject* Parent)
    : QObject(Parent),
      FShared(std::make_shared<Shared>()),
      FGrants(std::move(Grants)),
      FAnswered(std::move(Answered)) {
    FShared->Owner = this;
}

DriveListSurvey::~DriveListSurvey() {
    const std::lock_guard<std::mutex> Guard(FShared->Lock);
    FShared->Owner = nullptr;
}

int DriveListSurvey::Running() const {
    const std::lock_guard<std::mutex> Guard(FShared->Lock);
    return static_cast<int>(FShared->Running.size());
}

void DriveListSurvey::Survey(const MappedDrive& Drive) {
    {
        const std::lock_guard<std::mutex> Guard(FShared->Lock);
        if (!FShared->Running.insert(Drive.Identity).second) return;
    }
    // The thread gets copies of the entry and of the pointer to the grants: the window may
    // refresh the map, or go with it, while the drive takes its time.
    std::thread([Shared = FShared, Grants = FGrants, Drive] {
        DriveSurveyAnswer Answer;
        Answer.Letter = Drive.Letter;
        Answer.Identity = Drive.Identity;
        SurveyDrive(Drive, Grants.get(), Answer.Params);
        Answer.AccessNote = SourceAccessNote(Drive.Path, Grants.get());
        const std::lock_guard<std::mutex> Guard(Shared->Lock);
        Shared->Running.erase(Drive.Identity);
        // Posted while the lock keeps the owner alive; Qt drops the call if the owner goes
        // before it is delivered.
        if (DriveListSurvey* Owner = Shared->Owner)
            QMetaObject::invokeMethod(
                Owner, [Owner, Answer] { Owner->FAnswered(Answer); }, Qt::QueuedConnection);
    }).detach();
}
