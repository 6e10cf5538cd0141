// The updater's progress dialog: its form, the spinner's eighteen frames
// and pace, that a longer message (what the installer says while it waits)
// is shown whole in a window that grows with it, and that neither a close
// request nor a key takes it away; only Dismiss() does, which also ends its
// modal run. On an X server (xvfb), under the platform plug-in desktops use.
#include "UpdaterIconWidget.h"
#include "UpdaterProgressDialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

namespace {
// The image the spinner's image frame shows, from its style sheet.
QString ShownImage(const UpdaterIconWidget* aSpinner)
{
    for (const QFrame* frame : aSpinner->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("background-image: url\\(([^)]*)\\)")).match(frame->styleSheet());
        if (match.hasMatch() && !match.captured(1).isEmpty())
            return match.captured(1);
    }
    return QString();
}
} // namespace

class tst_UpdaterProgressDialog : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void framesInOrder();
    void oneTimerAtOnePace();
    void wholeMessageShown_data();
    void wholeMessageShown();
    void cannotBeClosed();
    void dismissEndsTheRun();
};

void tst_UpdaterProgressDialog::form()
{
    UpdaterProgressDialog dialog(QStringLiteral("Title"), QStringLiteral("Installing update."));
    QCOMPARE(dialog.objectName(), QStringLiteral("UpdaterProgressDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Title"));
    QCOMPARE(dialog.size(), QSize(240, 122));
    // A dialog with a title bar; no buttons of its own (the framework adds
    // only its system menu hint).
    QCOMPARE(dialog.windowType(), Qt::Dialog);
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowTitleHint));
    QCOMPARE(dialog.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint),
             Qt::WindowFlags());
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("labelMessageText"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Installing update."));
    QVERIFY(dialog.findChild<QFrame*>(QStringLiteral("frameMessage")));
    QVERIFY(dialog.findChild<QFrame*>(QStringLiteral("frameSpinnerOuter")));
    UpdaterIconWidget* spinner = dialog.findChild<UpdaterIconWidget*>(QStringLiteral("frameSpinner"));
    QCOMPARE(spinner, dialog.Spinner());
    QCOMPARE(spinner->minimumSize(), QSize(36, 36));
    QCOMPARE(spinner->maximumSize(), QSize(36, 36));
    // Still until Run(), on its first frame.
    QVERIFY(!spinner->AnimationTimer());
    QCOMPARE(ShownImage(spinner), QStringLiteral(":/images/Spinner/Spinner_01.png"));
}

void tst_UpdaterProgressDialog::framesInOrder()
{
    UpdaterIconWidget spinner;
    spinner.Initialise();
    QCOMPARE(spinner.size(), QSize(36, 36));
    QStringList shown{ShownImage(&spinner)};
    spinner.StartAnimation();
    // Connected after the spinner's own slot: sees each tick's new image.
    connect(spinner.AnimationTimer(), &QTimer::timeout, this, [&] { shown << ShownImage(&spinner); });
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 20, 20000);
    spinner.StopAnimation();
    QStringList expected;
    for (int frame : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 1, 2})
        expected << QStringLiteral(":/images/Spinner/Spinner_%1.png").arg(frame, 2, 10, QLatin1Char('0'));
    QCOMPARE(shown.mid(0, 20), expected);
    for (int frame = 1; frame <= 18; ++frame) {
        const QPixmap image(spinner.FramePath(frame));
        QCOMPARE(image.size(), QSize(36, 36));
        QVERIFY(image.hasAlphaChannel());
    }
}

void tst_UpdaterProgressDialog::oneTimerAtOnePace()
{
    UpdaterIconWidget spinner;
    spinner.Initialise();
    spinner.StartAnimation();
    const QTimer* timer = spinner.AnimationTimer();
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 56);
    spinner.StartAnimation();
    QCOMPARE(spinner.AnimationTimer(), timer);
    QCOMPARE(spinner.findChildren<QTimer*>().size(), 1);
    spinner.StopAnimation();
    QVERIFY(!spinner.AnimationTimer());
}

void tst_UpdaterProgressDialog::wholeMessageShown_data()
{
    QTest::addColumn<QStringList>("messages"); // set one after the other
    QTest::addColumn<int>("wider");            // the window made wider by this much then
    const QString progress = QStringLiteral("Installation in progress");
    const QString waiting = QStringLiteral("Waiting for the package manager, which another program (rd-desk-lockhol, "
                                           "process 14149) is using: the update waits up to 120 s for it.");
    QTest::newRow("the waiting line") << QStringList{progress + QStringLiteral("\n\n") + waiting} << 0;
    QTest::newRow("the waiting line in a wider window") << QStringList{progress + QStringLiteral("\n\n") + waiting} << 300;
    QTest::newRow("a short line, then the waiting line")
        << QStringList{progress + QStringLiteral("\n\nThe package manager is free."), progress + QStringLiteral("\n\n") + waiting}
        << 0;
    QTest::newRow("a translated progress text, a longer line")
        << QStringList{QStringLiteral("Die Installation l\u00e4uft, bitte warten Sie, bis sie abgeschlossen ist") + QStringLiteral("\n\n")
                       + waiting + QLatin1Char(' ') + waiting}
        << 0;
}

void tst_UpdaterProgressDialog::wholeMessageShown()
{
    QFETCH(QStringList, messages);
    QFETCH(int, wider);
    UpdaterProgressDialog dialog(QStringLiteral("Rovanta Dizidov Updater"), QStringLiteral("Installation in progress"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QSize before = dialog.size();
    for (const QString& message : messages)
        dialog.SetMessage(message);
    if (wider > 0)
        dialog.resize(dialog.width() + wider, dialog.height());
    QCOMPARE(dialog.Message(), messages.last());
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("labelMessageText"));
    QVERIFY(label);
    // The label lies inside the window, and its text, wrapped at the
    // label's width, inside the label: no line is cut off. (The window's
    // size reaches it from the X server, which answers each resize in turn.)
    const auto whole = [&]() -> QString {
        const QRect inWindow(label->mapTo(&dialog, QPoint(0, 0)), label->size());
        const QRect text = label->fontMetrics().boundingRect(QRect(0, 0, label->contentsRect().width(), 100000),
                                                             int(label->alignment() & Qt::AlignHorizontal_Mask) | Qt::TextWordWrap,
                                                             messages.last());
        if (dialog.rect().contains(inWindow) && text.height() <= label->contentsRect().height()
            && text.width() <= label->contentsRect().width())
            return QString();
        return QStringLiteral("text %1x%2 in a label of %3x%4 at %5,%6 in a window of %7x%8")
            .arg(text.width()).arg(text.height())
            .arg(label->contentsRect().width()).arg(label->contentsRect().height())
            .arg(inWindow.x()).arg(inWindow.y()).arg(dialog.width()).arg(dialog.height());
    };
    QTRY_VERIFY2_WITH_TIMEOUT(whole().isEmpty(), qPrintable(whole()), 5000);
    const QRect inWindow(label->mapTo(&dialog, QPoint(0, 0)), label->size());
    // The window grew to hold it; the spinner stays below the text.
    QVERIFY(dialog.height() > before.height());
    const QRect spinner(dialog.Spinner()->mapTo(&dialog, QPoint(0, 0)), dialog.Spinner()->size());
    QVERIFY(dialog.rect().contains(spinner));
    QVERIFY(spinner.top() >= inWindow.bottom());
    // RD_SCREENSHOT_DIR keeps a picture of it.
    const QString screenshots = qEnvironmentVariable("RD_SCREENSHOT_DIR");
    const QString name = QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    if (!screenshots.isEmpty())
        QVERIFY(dialog.grab().save(QDir(screenshots).filePath(QStringLiteral("updater-progress-%1.png").arg(name))));
}

void tst_UpdaterProgressDialog::cannotBeClosed()
{
    UpdaterProgressDialog dialog(QStringLiteral("Title"), QStringLiteral("Message"));
    bool exposed = false;
    bool stillThere = false;
    bool turning = false;
    QTimer::singleShot(0, &dialog, [&] {
        // On screen first: keys go to a window the X server shows.
        exposed = QTest::qWaitForWindowExposed(&dialog);
        // A close request (title bar, system) and Escape, while it runs.
        QVERIFY(!dialog.close());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::keyClick(&dialog, Qt::Key_Return);
        stillThere = dialog.isVisible() && dialog.result() == 0;
        turning = dialog.Spinner()->AnimationTimer() && dialog.Spinner()->AnimationTimer()->isActive();
        dialog.Dismiss();
    });
    dialog.Run();
    QVERIFY(exposed);
    QVERIFY(stillThere);
    QVERIFY(turning);
}

void tst_UpdaterProgressDialog::dismissEndsTheRun()
{
    UpdaterProgressDialog dialog(QStringLiteral("Title"), QStringLiteral("Message"));
    QTimer::singleShot(100, &dialog, [&] { dialog.Dismiss(); });
    dialog.Run(); // returns once dismissed
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.Spinner()->AnimationTimer());
    QTRY_COMPARE(dialog.Spinner()->findChildren<QTimer*>().size(), 0);
}

QTEST_MAIN(tst_UpdaterProgressDialog)
#include "tst_UpdaterProgressDialog.moc"
