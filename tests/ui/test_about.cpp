// The About box: its texts from the version strings, its links, and Enter and Esc closing it.
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "app/Utils.h"
#include "app/WebSite.h"
#include "ui/About.h"

// Stands in for the web browser and the mail program: the desktop hands it the addresses.
class AddressCatcher : public QObject {
    Q_OBJECT
public:
    // Every address the desktop services handed over, in the order of the clicks; init empties it
    // so each test sees only its own clicks.
    QList<QUrl> Opened;
public slots:
    // The slot's name has to match the "Open" string passed to setUrlHandler, because the desktop
    // services look the handler up by that name through Qt's meta-object system.
    void Open(const QUrl& Address) { Opened << Address; }
};

class TestAbout : public QObject {
    Q_OBJECT

private:
    // One catcher serves the whole run, and it stays registered as the handler from initTestCase
    // to cleanupTestCase.
    AddressCatcher FCatcher;

private slots:
    // Routes the web and mail schemes to the catcher before any test runs, so a click on a link
    // never starts a real browser or mail program and each test can check what was caught instead.
    void initTestCase() {
        for (const char* Scheme : {"http", "https", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromUtf8(Scheme), &FCatcher, "Open");
    }
    // Removes the same three handlers, so the desktop services keep no pointer to the catcher once
    // the test object is gone.
    void cleanupTestCase() {
        for (const char* Scheme : {"http", "https", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromUtf8(Scheme));
    }
    // init runs before every test function and every data row, so an earlier link click can't show
    // up in a later test's Opened.
    void init() { FCatcher.Opened.clear(); }

    void ShowsTheProgramsVersionStrings() {
        // The version strings must be read before the form is built, because the form shows them
        // as it is constructed.
        ReadVersionInfo();
        TAboutForm About;
        QCOMPARE(About.windowTitle(), QStringLiteral("About"));
        // This is the same fixed size that Screenshot expects of the grabbed picture.
        QCOMPARE(About.size(), QSize(409, 265));
        QCOMPARE(About.LabelProgramName->text(), QStringLiteral("Marrowind"));
        QCOMPARE(About.LabelVersion->text(), QStringLiteral("Version: "));
        QCOMPARE(About.LabelProgramVersion->text(), QStringLiteral("1.4 (Build: 59)"));
        QCOMPARE(About.LabelProgramDescription->text(),
                 QStringLiteral("Professional data recovery tool"));
        QCOMPARE(About.LabelUrl->text(), QString::fromUtf8(MakerWebSiteName));
        QCOMPARE(About.LabelEmail->text(), QString::fromUtf8(MakerSupportEmail));
        QVERIFY(About.LabelCopyright->text().startsWith(QStringLiteral("Copyright")));
        QCOMPARE(About.ButtonOK->text(), QStringLiteral("OK"));
        QCOMPARE(About.ButtonHelp->text(), QStringLiteral("Help"));
        QStringList Texts;
        // The "Web:" and "E-mail:" captions have no member names, so they are looked for among the
        // texts of all child labels.
        for (QLabel* Label : About.findChildren<QLabel*>()) Texts << Label->text();
        QVERIFY(Texts.contains(QStringLiteral("Web:")));
        QVERIFY(Texts.contains(QStringLiteral("E-mail:")));
        // No text is cut off, and the version follows its caption without overlapping it.
        for (QLabel* Label : About.findChildren<QLabel*>()) {
            // Every label must lie inside PanelMain's content area, and its own text is the
            // failure message so the label that spills over is named.
            QVERIFY2(About.PanelMain->contentsRect().contains(Label->geometry()),
                     qPrintable(Label->text()));
            // A one-line label fits when its preferred width is within its width; a wrapping label
            // fits when the height it needs at its width is within its height.
            if (!Label->wordWrap())
                QVERIFY2(Label->sizeHint().width() <= Label->width(), qPrintable(Label->text()));
            else
                QVERIFY2(Label->heightForWidth(Label->width()) <= Label->height(),
                         qPrintable(Label->text()));
        }
        // The comparison is strict, so a caption whose right edge touches the version's left edge
        // still counts as overlapping.
        QVERIFY(About.LabelVersion->geometry().right() < About.LabelProgramVersion->x());
    }

    void ShowsTheProgramIcon() {
        // The owner's icon is a solid red 32x32 pixmap, so any pixel taken from the shown pixmap,
        // here (10,10), must be red if the form took its icon from the owner.
        QWidget Owner;
        QPixmap Icon(32, 32);
        Icon.fill(Qt::red);
        Owner.setWindowIcon(QIcon(Icon));
        TAboutForm About(&Owner);
        About.show();
        QVERIFY(About.IconImageProgram->isVisible());
        QCOMPARE(About.IconImageProgram->geometry(), QRect(16, 16, 64, 64));
        QVERIFY(!About.IconImageProgram->pixmap().isNull());
        QCOMPARE(About.IconImageProgram->pixmap().toImage().pixelColor(10, 10), QColor(Qt::red));
    }

    // The three rows are Return, keypad Enter and Escape; the key travels as an int and is turned
    // back into a Qt::Key before it is sent.
    void EnterAndEscClose_data() {
        QTest::addColumn<int>("Key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
    }
    void EnterAndEscClose() {
        QFETCH(int, Key);
        TAboutForm About;
        About.show();
        // The form is activated and the test waits for it, so the key goes to a focused widget;
        // the next check requires that widget to be the OK button.
        QApplication::setActiveWindow(&About);
        QVERIFY(QTest::qWaitForWindowActive(&About));
        QCOMPARE(QApplication::focusWidget(), About.ButtonOK);
        // After the key the box must be hidden, and Opened must still be empty, so Enter closes
        // the box and doesn't follow a link.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(Key));
        QVERIFY(!About.isVisible());
        QVERIFY(FCatcher.Opened.isEmpty());
    }

    void LinksOpenTheWebSiteAndAMailToSupport_data() {
        QTest::addColumn<bool>("Email");
        QTest::addColumn<QUrl>("Address");
        // The web row expects the site address exactly as defined; the mail row expects "mailto:"
        // put in front of the support address.
        QTest::newRow("web site") << false << QUrl(QString::fromUtf8(MakerWebSiteAddress));
        QTest::newRow("e-mail") << true
                                << QUrl(QStringLiteral("mailto:") +
                                        QString::fromUtf8(MakerSupportEmail));
    }
    void LinksOpenTheWebSiteAndAMailToSupport() {
        QFETCH(bool, Email);
        QFETCH(QUrl, Address);
        TAboutForm About;
        About.show();
        QVERIFY(QTest::qWaitForWindowExposed(&About));
        // LabelEmail is cast to QLabel* so that both arms of the conditional have the same type.
        QLabel* Link = Email ? static_cast<QLabel*>(About.LabelEmail) : About.LabelUrl;
        QCOMPARE(Link->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(Link->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!Link->font().underline());
        QTest::mouseMove(Link, Link->rect().center());
        // QTRY_VERIFY polls, because the hover that underlines the link reaches the label through
        // the event loop.
        QTRY_VERIFY(Link->font().underline());
        QEvent Leave(QEvent::Leave);
        // The Leave event is sent straight to the label, so the underline has to be gone as soon
        // as sendEvent returns.
        QApplication::sendEvent(Link, &Leave);
        QVERIFY(!Link->font().underline());
        QTest::mouseClick(Link, Qt::LeftButton);
        // A click must open exactly one address, the one from this row, and the box must stay
        // open.
        QCOMPARE(FCatcher.Opened, QList<QUrl>{Address});
        QVERIFY(About.isVisible());
    }

    // Writes about.png into $MARROWIND_SCREENSHOTS when that is set.
    void Screenshot() {
        ReadVersionInfo();
        QWidget Owner;
        // QFINDTESTDATA gives an empty string when the picture isn't found; the owner then has no
        // icon, and the screenshot is still taken.
        const QString IconFile = QFINDTESTDATA("../../data/pictures/marrowind.png");
        if (!IconFile.isEmpty()) Owner.setWindowIcon(QIcon(IconFile));
        TAboutForm About(&Owner);
        About.show();
        QVERIFY(QTest::qWaitForWindowExposed(&About));
        const QPixmap Picture = About.grab();
        QCOMPARE(Picture.size(), QSize(409, 265));
        // The picture is saved only when the variable is set, but its size is checked on every
        // run.
        const QString Folder = qEnvironmentVariable("MARROWIND_SCREENSHOTS");
        if (!Folder.isEmpty()) QVERIFY(Picture.save(Folder + "/about.png"));
    }
};

int main(int argc, char** argv) {
    // XDG_CONFIG_HOME points at a temporary folder before the application object is made, so
    // anything the form reads or writes as settings stays in a folder that is removed when main
    // returns.
    QTemporaryDir ConfigHome;
    qputenv("XDG_CONFIG_HOME", ConfigHome.path().toLocal8Bit());
    QApplication App(argc, argv);
    TestAbout Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "test_about.moc"
