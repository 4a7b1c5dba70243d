// Shared pieces of the wizard window's tests: a private settings home, a catalogue with one
// test format, disk images with that format's headers, answering modal boxes from a timer.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/settings.h"
#include "catalogue/FileTypes.h"
#include "drives/DriveMap.h"
#include "ui/BusyAnimation.h"
#include "ui/Main.h"

namespace wizardtest {

// The test format: "MRW!" at the start of a sector; files are named mrw<n>.mrw.
inline constexpr char Magic[4] = {'M', 'R', 'W', '!'};
inline constexpr int SectorSize = 512;

// A catalogue of its own (the file need not exist) holding the test format, switched on.
inline void UseTestCatalogue(const QString& IniFile) {
    if (DataStorage) FileTypesStop();
    FileTypesStart(IniFile.toStdString());
    auto Format = std::make_unique<TFormat>();
    Format->Category = "Test";
    Format->Title = "Marrow test file";
    Format->FileExtension = "mrw";
    Format->FilePrefix = "mrw";
    Format->Search = true;
    Format->ScanBytes = "0=#77,1=#82,2=#87,3=#33";
    DataStorage->Formats.Add(std::move(Format));
}

// An image of Sectors sectors. A header sector starts with the magic; every other byte of
// sector s is (s mod 251), so a recovered file shows which sectors it holds.
inline QByteArray MakeImageBytes(int Sectors, const std::set<int>& Headers) {
    QByteArray Bytes(Sectors * SectorSize, '\0');
    for (int S = 0; S < Sectors; ++S) {
        char* Sector = Bytes.data() + S * SectorSize;
        std::fill(Sector, Sector + SectorSize, static_cast<char>(S % 251));
        if (Headers.count(S)) std::copy(Magic, Magic + 4, Sector);
    }
    return Bytes;
}

inline bool WriteFile(const QString& Path, const QByteArray& Bytes) {
    QFile File(Path);
    return File.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           File.write(Bytes) == Bytes.size();
}

inline QByteArray ReadFile(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Attaches Path as a drive of Drives and answers its letter (0 on failure, with the reason
// logged).
inline char Attach(DriveMap& Drives, const QString& Path) {
    std::string Error;
    const char Letter = Drives.Attach(Path.toStdString(), SectorSize, Error);
    if (Letter == 0) qWarning("cannot attach %s: %s", qPrintable(Path), Error.c_str());
    return Letter;
}

// The list row whose Drive cell starts with Letter; null when there is none.
inline QTreeWidgetItem* RowOf(TMainForm& Form, char Letter) {
    QTreeWidget* List = Form.StartListViewDrives;
    for (int I = 0; I < List->topLevelItemCount(); ++I)
        if (List->topLevelItem(I)->text(0).startsWith(QLatin1Char(Letter)))
            return List->topLevelItem(I);
    return nullptr;
}

// Clicks the row of Letter the way a user does.
inline bool ClickRow(TMainForm& Form, char Letter) {
    QTreeWidgetItem* Row = RowOf(Form, Letter);
    if (!Row) return false;
    QTreeWidget* List = Form.StartListViewDrives;
    List->scrollToItem(Row);
    const QPoint Centre = List->visualItemRect(Row).center();
    QTest::mouseClick(List->viewport(), Qt::LeftButton, Qt::NoModifier, Centre);
    return true;
}

// Answers the next modal window from a timer: a message box with Button, any other dialog
// by rejecting it. Text keeps the box's text; Count how many windows were answered.
class ModalAnswerer {
public:
    explicit ModalAnswerer(QMessageBox::StandardButton Button = QMessageBox::Ok, int Times = 1)
        : FButton(Button), FTimes(Times) {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }
    QString Text;
    QString Title;
    int Count = 0;

private:
    void Poll() {
        QWidget* Modal = QApplication::activeModalWidget();
        if (!Modal) return;
        ++Count;
        if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
            Text = Box->text();
            Title = Box->windowTitle();
            if (QAbstractButton* Button = Box->button(FButton))
                Button->click();
            else
                Box->reject();
        } else if (auto* Dialog = qobject_cast<QDialog*>(Modal)) {
            Dialog->reject();
        }
        if (Count >= FTimes) FTimer.stop();
    }
    QMessageBox::StandardButton FButton;
    int FTimes;
    QTimer FTimer;
};

// Moves the window to a page with Next from the Start page (which must allow it).
inline void GoToPage(TMainForm& Form, int Page) {
    while (Form.FState.FScanning == false && Form.ButtonNext->isEnabled() &&
           Form.PageControlMain->currentIndex() < Page)
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
    // The selected drive is checked off the window's thread: its first answer is awaited.
    if (Form.PageControlMain->currentIndex() == TMainForm::PageProgress && !Form.FState.FScanning)
        QTRY_VERIFY_WITH_TIMEOUT(
            !Form.ProgressLabelDestinationFolder->text().endsWith(QStringLiteral("(Checking...)")),
            10000);
}

inline QStringList LogLines(TMainForm& Form) {
    return Form.ProgressMemoLog->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace wizardtest

// A private settings home for every test program, made before anything reads the settings.
#define MARROWIND_WIZARD_TEST_MAIN(TestClass)                        \
    int main(int argc, char** argv) {                                \
        QTemporaryDir ConfigHome;                                    \
        qputenv("XDG_CONFIG_HOME", ConfigHome.path().toLocal8Bit()); \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))          \
            qputenv("QT_QPA_PLATFORM", "offscreen");                 \
        QApplication App(argc, argv);                                \
        QStandardPaths::setTestModeEnabled(true);                    \
        TestClass Test;                                              \
        return QTest::qExec(&Test, argc, argv);                      \
    }
