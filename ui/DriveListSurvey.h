// The survey of the drive list, off the window's thread: each drive is surveyed on a thread of
// its own, so a failing card that takes minutes per read delays only its own row. Answers come
// back on the window's thread, one call per drive, in the order the drives answer.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "drives/DriveMap.h"
#include "drives/FileUtils.h"

// What the survey of one drive found.
struct DriveSurveyAnswer {
    char Letter = 0;
    std::string Identity;  // the drive map's identity of the drive surveyed
    TViewDriveParams Params;
    std::string AccessNote;  // what stands between the user and reading it; empty when it opens
};

class DriveListSurvey : public QObject {
public:
    // Answered is called on the thread that made this object, for every survey that ends
    // while the object exists. Devices are opened through Grants, which the survey threads
    // share (they may outlive this object and the drive map).
    DriveListSurvey(std::shared_ptr<const SourceGrants> Grants,
                    std::function<void(const DriveSurveyAnswer&)> Answered,
                    QObject* Parent = nullptr);
    // Surveys still running are left to end on their own; their answers go nowhere.
    ~DriveListSurvey() override;
    DriveListSurvey(const DriveListSurvey&) = delete;
    DriveListSurvey& operator=(const DriveListSurvey&) = delete;

    // Surveys a copy of Drive on a thread of its own. A drive whose survey is still running is
    // not surveyed twice: that survey's answer serves.
    void Survey(const MappedDrive& Drive);
    // How many surveys are running now.
    int Running() const;

private:
    struct Shared;
    std::shared_ptr<Shared> FShared;
    std::shared_ptr<const SourceGrants> FGrants;
    std::function<void(const DriveSurveyAnswer&)> FAnswered;
};
