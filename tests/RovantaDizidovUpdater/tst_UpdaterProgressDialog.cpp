// The updater's progress dialog: its form, the spinner's eighteen frames
// and pace, and that neither a close request nor a key takes it away; only
// Dismiss() does, which also ends its modal run.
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

void tst_UpdaterProgressDialog::cannotBeClosed()
{
    UpdaterProgressDialog dialog(QStringLiteral("Title"), QStringLiteral("Message"));
    bool stillThere = false;
    bool turning = false;
    QTimer::singleShot(0, &dialog, [&] {
        // A close request (title bar, system) and Escape, while it runs.
        QVERIFY(!dialog.close());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::keyClick(&dialog, Qt::Key_Return);
        stillThere = dialog.isVisible() && dialog.result() == 0;
        turning = dialog.Spinner()->AnimationTimer() && dialog.Spinner()->AnimationTimer()->isActive();
        dialog.Dismiss();
    });
    dialog.Run();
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
