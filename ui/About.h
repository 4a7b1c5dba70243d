// The About box: name, version, description, web and e-mail links.
#pragma once

#include <QDialog>
#include <QLabel>

class QFrame;
class QPushButton;

// A label that works as a link: blue text and a hand cursor, underlined while the mouse is over
// it; a left click emits Clicked.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    TLinkLabel(const QString& Text, QWidget* Parent);

signals:
    void Clicked();

protected:
    void mouseMoveEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    void SetUnderline(bool On);
};

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    // Creates the box and fills it from the version strings (FormCreate).
    explicit TAboutForm(QWidget* Parent = nullptr);
    ~TAboutForm() override;

    QFrame* PanelMain;
    QLabel* IconImageProgram;
    QLabel* LabelProgramName;
    QLabel* LabelVersion;
    QLabel* LabelProgramVersion;
    QLabel* LabelProgramDescription;
    TLinkLabel* LabelUrl;
    TLinkLabel* LabelEmail;
    QLabel* LabelCopyright;
    QPushButton* ButtonOK;
    QPushButton* ButtonHelp;

    void FormCreate();
    void LabelUrlClick();
    void LabelEmailClick();
    void ButtonHelpClick();

private:
    void BuildControls();
};
