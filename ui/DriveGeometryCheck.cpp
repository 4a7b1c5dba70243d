#include "ui/DriveGeometryCheck.h"

#include <map>
#include <mutex>
#include <thread>

// What the check threads and the window share. A thread outlives the window when its drive
// does not answer, so it holds this and never the window itself.
struct DriveGeometryCheck::Shared {
    std::shared_ptr<const SourceGrants> Grants;  // locked inside; shared with the threads
    std::function<void(const DriveGeometryAnswer&)> Answered;
    std::mutex Lock;  // guards the members below
    DriveGeometryCheck* Owner = nullptr;
    // Identities of the drives being checked; true: asked again meanwhile.
    std::map<std::string, bool> Running;
};

DriveGeometryCheck::DriveGeometryCheck(std::shared_ptr<const SourceGrants> Grants,
                                       std::function<void(const DriveGeometryAnswer&)> Answered,
                                       QObject* Parent)
    : QObject(Parent), FShared(std::make_shared<Shared>()) {
    FShared->Grants = std::move(Grants);
    FShared->Answered = std::move(Answered);
    FShared->Owner = this;
}

DriveGeometryCheck::~DriveGeometryCheck() {
    const std::lock_guard<std::mutex> Guard(FShared->Lock);
    FShared->Owner = nullptr;
}

void DriveGeometryCheck::Check(const MappedDrive& Drive) {
    {
        const std::lock_guard<std::mutex> Guard(FShared->Lock);
        const auto [It, New] = FShared->Running.emplace(Drive.Identity, false);
        if (!New) {
            It->second = true;
            return;
        }
    }
    std::thread(&DriveGeometryCheck::Run, FShared, Drive).detach();
}

void DriveGeometryCheck::Run(std::shared_ptr<Shared> State, MappedDrive Drive) {
    while (true) {
        DriveGeometryAnswer Answer;
        Answer.Identity = Drive.Identity;
        Answer.Ready = MappedDriveGeometry(Drive, State->Grants.get(), Answer.Geometry);
        const std::lock_guard<std::mutex> Guard(State->Lock);
        auto It = State->Running.find(Drive.Identity);
        if (It != State->Running.end() && It->second) {
            // Asked again while this check ran: its answer may be out of date already.
            It->second = false;
            continue;
        }
        if (It != State->Running.end()) State->Running.erase(It);
        // Posted while the lock keeps the owner alive; Qt drops the call if the owner goes
        // before it is delivered.
        if (DriveGeometryCheck* Owner = State->Owner)
            QMetaObject::invokeMethod(
                Owner, [State, Answer] { State->Answered(Answer); }, Qt::QueuedConnection);
        return;
    }
}
