// The help window and the list of open help windows.
#include "ui/HelpWindow.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/ShellUtils.h"

namespace {

QList<QPointer<THelpWindow>>& HelpWindows() {
    static QList<QPointer<THelpWindow>> Windows;
    return Windows;
}

}  // namespace

THelpWindow::THelpWindow(const QString& ContentsFile)
    : QWidget(nullptr, Qt::Window), FContentsFile(ContentsFile) {
    setAttribute(Qt::WA_DeleteOnClose);
    // An open help window must not keep the program running once its main window has closed;
    // the shutdown closes it.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Marrowind Help"));
    resize(760, 560);

    ButtonContents = new QPushButton(QStringLiteral("&Contents"), this);
    ButtonBack = new QPushButton(QStringLiteral("< &Back"), this);
    ButtonForward = new QPushButton(QStringLiteral("&Forward >"), this);
    ButtonClose = new QPushButton(QStringLiteral("Close"), this);
    ButtonBack->setEnabled(false);
    ButtonForward->setEnabled(false);
    Browser = new QTextBrowser(this);
    // Pages of the help open here; web and mail addresses go to the browser and mail program.
    Browser->setOpenLinks(false);
    Browser->setSearchPaths({QFileInfo(ContentsFile).absolutePath()});

    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(ButtonContents);
    Buttons->addWidget(ButtonBack);
    Buttons->addWidget(ButtonForward);
    Buttons->addStretch(1);
    Buttons->addWidget(ButtonClose);
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(6, 6, 6, 6);
    Column->addLayout(Buttons);
    Column->addWidget(Browser, 1);

    connect(ButtonContents, &QPushButton::clicked, this, &THelpWindow::ShowContents);
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);
    // The keys that close a document window elsewhere on the desktop close this one too.
    for (const QKeySequence& Keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(Keys, this), &QShortcut::activated, this, &QWidget::close);
    connect(ButtonBack, &QPushButton::clicked, Browser, &QTextBrowser::backward);
    connect(ButtonForward, &QPushButton::clicked, Browser, &QTextBrowser::forward);
    connect(Browser, &QTextBrowser::backwardAvailable, ButtonBack, &QWidget::setEnabled);
    connect(Browser, &QTextBrowser::forwardAvailable, ButtonForward, &QWidget::setEnabled);
    connect(Browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& Link) {
        if (Link.isLocalFile() || Link.isRelative())
            Browser->setSource(Link);
        else
            ExecuteFile(Link.toString().toLocal8Bit().toStdString(), std::string());
    });
    connect(Browser, &QTextBrowser::sourceChanged, this, [this] {
        const QString Title = Browser->documentTitle();
        setWindowTitle(Title.isEmpty() ? QStringLiteral("Marrowind Help")
                                       : Title + QStringLiteral(" - Marrowind Help"));
    });

    HelpWindows().append(this);
    Browser->setSource(QUrl::fromLocalFile(FContentsFile));
}

THelpWindow::~THelpWindow() {
    HelpWindows().removeAll(this);
}

void THelpWindow::ShowContents() {
    const QUrl Contents = QUrl::fromLocalFile(FContentsFile);
    if (Browser->source() != Contents)
        Browser->setSource(Contents);
    else
        Browser->reload();
    // A minimized help window comes back, or Help would seem to do nothing.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

QList<THelpWindow*> OpenHelpWindows() {
    QList<THelpWindow*> Open;
    for (const QPointer<THelpWindow>& Window : HelpWindows())
        if (Window) Open.append(Window.data());
    return Open;
}

void CloseAllHelpWindows() {
    for (THelpWindow* Window : OpenHelpWindows()) delete Window;
}
