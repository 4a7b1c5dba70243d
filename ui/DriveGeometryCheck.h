// Whether the selected drive answers, and its sizes, asked off the window's thread: opening a
// failing card can take as long as the card wants, and the window must not wait for it. Made
// like the drive list's survey (ui/DriveListSurvey.h): a thread per check, the answer posted
// back to the window's thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "drives/DriveMap.h"
#include "drives/IORoutines.h"

// What the check of one drive found.
struct DriveGeometryAnswer {
    std::string Identity;  // the drive map's identity of the drive checked
    bool Ready = false;    // it opened and holds sectors (MappedDriveGeometry answered true)
    TDriveGeometry Geometry;
};

class DriveGeometryCheck : public QObject {
public:
    // Answered is called on the thread that made this object, for every check that ends while
    // the object exists. Devices are opened through Grants, which the checks share.
    DriveGeometryCheck(std::shared_ptr<const SourceGrants> Grants,
                       std::function<void(const DriveGeometryAnswer&)> Answered,
                       QObject* Parent = nullptr);
    // Checks still running are left to end on their own; their answers go nowhere.
    ~DriveGeometryCheck() override;
    DriveGeometryCheck(const DriveGeometryCheck&) = delete;
    DriveGeometryCheck& operator=(const DriveGeometryCheck&) = delete;

    // Checks a copy of Drive on a thread of its own. While a check of the same drive runs, no
    // second one starts: one more runs when it has answered, so the last answer is never older
    // than the last request.
    void Check(const MappedDrive& Drive);

private:
    struct Shared;
    static void Run(std::shared_ptr<Shared> State, MappedDrive Drive);
    std::shared_ptr<Shared> FShared;
};
