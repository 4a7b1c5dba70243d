#include "ui/WizardScanDisplay.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include "ui/BusyAnimation.h"
#include "ui/Main.h"

WizardScanDisplay::WizardScanDisplay(TMainForm& Form, int IntervalMs)
    : FForm(Form), FIntervalMs(IntervalMs) {}

void WizardScanDisplay::Begin() {
    FClock.invalidate();
    FPumps = 0;
}

void WizardScanDisplay::Flush() {
    if (FCurrentSector)
        SetLabelText(FForm.ProgressLabelCurSector, QString::number(*FCurrentSector));
    if (FPercent) FForm.ProgressBar->setValue(*FPercent);
    if (FFilesFound) SetLabelText(FForm.ProgressLabelFilesFound, QString::number(*FFilesFound));
    if (FReadErrors) SetLabelText(FForm.ProgressLabelReadErrors, QString::number(*FReadErrors));
    FCurrentSector.reset();
    FPercent.reset();
    FFilesFound.reset();
    FReadErrors.reset();
    if (!FPendingLog.isEmpty()) {
        // One append for all waiting lines keeps a scan that finds many files quick.
        FForm.ProgressMemoLog->appendPlainText(FPendingLog.join(QLatin1Char('\n')));
        FPendingLog.clear();
        QScrollBar* Bar = FForm.ProgressMemoLog->verticalScrollBar();
        Bar->setValue(Bar->maximum());
    }
}

void WizardScanDisplay::SetStartEnabled(bool Enabled) {
    Flush();
    FForm.ProgressButtonStart->setEnabled(Enabled);
}

void WizardScanDisplay::SetStopEnabled(bool Enabled) {
    Flush();
    FForm.ProgressButtonStop->setEnabled(Enabled);
}

void WizardScanDisplay::ShowReadErrors(int32_t Count) {
    FReadErrors = Count;
}

void WizardScanDisplay::ShowTotalSectors(uint64_t Total) {
    SetLabelText(FForm.ProgressLabelTotalSectors, QString::number(Total));
}

void WizardScanDisplay::ShowStatus(const std::string& Word) {
    Flush();
    SetLabelText(FForm.LabelStatus, QString::fromLocal8Bit(Word));
}

void WizardScanDisplay::SetAnimation(bool Running) {
    Flush();
    if (Running) {
        FForm.ProgressAnimate->show();
        FForm.ProgressAnimate->Start();
    } else {
        FForm.ProgressAnimate->Stop();
        FForm.ProgressAnimate->hide();
    }
}

void WizardScanDisplay::ShowCurrentSector(uint64_t Sector) {
    FCurrentSector = Sector;
}

void WizardScanDisplay::SetProgress(int Percent) {
    FPercent = Percent;
}

void WizardScanDisplay::ShowFilesFound(int32_t Count) {
    FFilesFound = Count;
}

void WizardScanDisplay::AppendLog(const std::string& Line) {
    FPendingLog.append(QString::fromLocal8Bit(Line));
}

void WizardScanDisplay::Pump() {
    if (FClock.isValid() && FClock.elapsed() < FIntervalMs) return;
    Flush();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    ++FPumps;
    FClock.start();
}

void WizardScanDisplay::CheckState() {
    Flush();
    FForm.CheckState();
}

void WizardScanDisplay::WarnSameDrive(const std::string& Text) {
    Flush();
    QMessageBox::warning(&FForm, QStringLiteral("Warning"), QString::fromLocal8Bit(Text));
}

bool WizardScanDisplay::ConfirmOverwrite(const std::string& Text) {
    Flush();
    return QMessageBox::question(&FForm, QStringLiteral("Confirm"), QString::fromLocal8Bit(Text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
