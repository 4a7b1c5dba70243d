// A card for the wizard tests: made by MakeImageBytes, served through FUSE (FaultyImage) with
// its faults, and attached as a drive of the test's map, from which it is detached when it goes.
#pragma once

#include <QString>
#include <memory>
#include <set>

#include "tests/support/FaultyImage.h"
#include "tests/ui/test_main_kit.h"

namespace wizardtest {

struct ServedCard {
    std::unique_ptr<FaultyImage> Image;
    char Letter = 0;
    QByteArray Bytes;
    DriveMap* Drives = nullptr;  // the test's, which the card is attached to
    ~ServedCard() {
        if (Letter != 0) Drives->Detach(Letter);
    }
};

// Writes the card's bytes to File, serves and attaches it into Served; false when any step
// failed (the harness's reason is given as a warning).
inline bool ServeCard(ServedCard& Served, DriveMap& Drives, const QString& File, int Sectors,
                      const std::set<int>& Headers, const FaultyImage::Options& Faults) {
    Served.Drives = &Drives;
    Served.Bytes = MakeImageBytes(Sectors, Headers);
    if (!WriteFile(File, Served.Bytes)) return false;
    Served.Image = std::make_unique<FaultyImage>(File.toStdString(), Faults);
    if (!Served.Image->Mounted()) {
        qWarning("%s", Served.Image->Error().c_str());
        return false;
    }
    Served.Letter = Attach(Drives, QString::fromStdString(Served.Image->Path()));
    return Served.Letter != 0;
}

// A window on the Progress page of the drive behind Letter, its surveys answered.
inline void OpenProgressPage(TMainForm& Form, char Letter) {
    Form.show();
    QTRY_COMPARE_WITH_TIMEOUT(Form.SurveysRunning(), 0, 10000);
    QVERIFY(ClickRow(Form, Letter));
    GoToPage(Form, TMainForm::PageProgress);
    QCOMPARE(Form.PageControlMain->currentIndex(), int(TMainForm::PageProgress));
    QVERIFY(Form.ProgressButtonStart->isEnabled());
}

}  // namespace wizardtest
