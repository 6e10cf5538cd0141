// The cache deletion dialog, the proxy credentials dialog and the restore
// dialog on an X server: answers by clicks and keys, placement, the fitted
// heights, texts, and a screenshot of each.
#include "SettingsDialogFixture.h"
#include "LabelLink.h"
#include "MakersLogo.h"

#include "CacheDeletionDialog.h"
#include "ProxyDialog.h"
#include "RestoreDialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>

namespace {
using Fixture = SettingsDialogFixture;

// Runs aAct on the dialog once it is shown modally.
void WhenShown(QDialog* aDialog, std::function<void()> aAct)
{
    // The timer is a child of the dialog, so it goes away with it. A caller has to set this up
    // before the call that shows the dialog: a modal call returns only after the answer, and the
    // ticks arrive from the event loop running inside it.
    auto* timer = new QTimer(aDialog);
    QObject::connect(timer, &QTimer::timeout, aDialog, [aDialog, timer, aAct] {
        // Ticks that come before the dialog is on screen do nothing, and the next one 20 ms later
        // looks again.
        if (!aDialog->isVisible())
            return;
        // Stopped before the action runs. If the action processes events while the dialog is still
        // visible, another tick would run it a second time.
        timer->stop();
        aAct();
    });
    timer->start(20);
}
} // namespace

// The modal dialogs are answered from inside their own event loop through WhenShown, while the
// restore dialog is driven directly because its show call returns at once. QtTest runs each
// answers test once for every row of the slot with the same name and the ending _data.
class tst_SmallSettingsDialogs : public QObject
{
    Q_OBJECT

private slots:
    void cacheDeletionAnswers_data();
    void cacheDeletionAnswers();
    void cacheDeletionPlacement();
    void proxyDialogAnswers_data();
    void proxyDialogAnswers();
    void proxyDialogPlacement();
    void restoreDialog();
    void restoreDialogGrowsWithItsText();

private:
    // One instance serves all test methods, since QtTest runs them on the same object.
    Fixture iFixture;
};

void tst_SmallSettingsDialogs::cacheDeletionAnswers_data()
{
    QTest::addColumn<bool>("emptyMode");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QString>("answer"); // a button or "Escape"
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("again");
    // The values of again are the reverse of tick in each row, whatever the answer. The cancel row
    // ticks the box and expects false, so the tick counts even when the deletion is refused.
    QTest::newRow("confirm, ticked") << true << true << "pushButtonOK" << 1 << false;
    QTest::newRow("confirm") << false << false << "pushButtonOK" << 1 << true;
    QTest::newRow("cancel") << true << true << "pushButtonCancel" << 0 << false;
    QTest::newRow("escape") << false << false << "Escape" << 0 << true;
}

void tst_SmallSettingsDialogs::cacheDeletionAnswers()
{
    QFETCH(bool, emptyMode);
    QFETCH(bool, tick);
    QFETCH(QString, answer);
    QFETCH(int, result);
    QFETCH(bool, again);
    CacheDeletionDialog dialog(emptyMode);
    QVERIFY(!(dialog.windowFlags() & Qt::FramelessWindowHint));
    WhenShown(&dialog, [&] {
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("labelCacheMessage"))
                    ->text()
                    .startsWith(emptyMode ? QStringLiteral("Emptying the folder") : QStringLiteral("Changing the download folder")));
        QCOMPARE(dialog.windowModality(), Qt::WindowModal);
        if (tick)
            Fixture::Click(dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxNoWarning")));
        // True for the two ticked rows, so the picture shows the box already ticked. It has to be
        // taken before the answer below closes the dialog.
        if (emptyMode && tick)
            iFixture.Screenshot(&dialog, QStringLiteral("cache-deletion-empty.png"));
        if (answer == QLatin1String("Escape"))
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            Fixture::Click(dialog.findChild<QPushButton*>(answer));
    });
    // Returns only after the lambda above has answered; 1 and 0 are the values of
    // QDialog::Accepted and QDialog::Rejected.
    QCOMPARE(dialog.ShowAndFixGeometry(QRect(100, 100, 800, 600)), result);
    QCOMPARE(dialog.ShowMessageAgain(), again);
}

void tst_SmallSettingsDialogs::cacheDeletionPlacement()
{
    CacheDeletionDialog dialog(false);
    WhenShown(&dialog, [&] {
        iFixture.Screenshot(&dialog, QStringLiteral("cache-deletion-change.png"));
        // The key goes to the dialog and not to a button, so the result 1 below shows that Return
        // confirms.
        QTest::keyClick(&dialog, Qt::Key_Return); // the default button
    });
    // Centred over a rectangle smaller than the dialog: before its edges.
    const QRect over(300, 300, 100, 50);
    QCOMPARE(dialog.ShowAndFixGeometry(over), 1);
    const QRect g = dialog.geometry();
    // QRect::right() is left + width - 1, so each difference is a width less one. Here the span of
    // over is 399 - 300 = 99. A dialog 401 px wide has a span of 400, giving (99 - 400) / 2 =
    // -150, as integer division drops the half, and a left edge of 150.
    QCOMPARE(g.left(), over.left() + ((over.right() - over.left()) - (g.right() - g.left())) / 2);
    QCOMPARE(g.top(), over.top() + ((over.bottom() - over.top()) - (g.bottom() - g.top())) / 2);
    // Makes sure that the case with negative offsets was really met; with a smaller dialog the two
    // formulas would hold without testing it.
    QVERIFY(g.left() < over.left() && g.top() < over.top());
    // The message label is 3 px wider and 10 px taller than its text.
    auto* message = dialog.findChild<QLabel*>(QStringLiteral("labelCacheMessage"));
    // A lower bound only: fontMetrics().height() is the height of one line, and a wrapped text
    // takes more.
    QVERIFY(message->minimumHeight() >= message->fontMetrics().height() + 10);
}

void tst_SmallSettingsDialogs::proxyDialogAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("result");
    // The answer is either the object name of a button to click or the name of a key, which the
    // test sends to the password field and not to the dialog.
    QTest::newRow("Ok") << "pushButtonOK" << 1;
    QTest::newRow("Return in the password") << "Return" << 1;
    QTest::newRow("Cancel") << "pushButtonCancel" << 0;
    QTest::newRow("Escape") << "Escape" << 0;
}

void tst_SmallSettingsDialogs::proxyDialogAnswers()
{
    QFETCH(QString, answer);
    QFETCH(int, result);
    ProxyDialog dialog;
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    WhenShown(&dialog, [&] {
        auto* user = dialog.findChild<QLineEdit*>(QStringLiteral("lineEditUsername"));
        auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("lineEditPassword"));
        QTest::keyClicks(user, QStringLiteral(" bob "));
        QTest::keyClicks(password, QStringLiteral("p@ss word"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // Checked after typing, because with an empty field both texts would be empty and equal.
        // It shows that the mask is really applied, beyond the mode being set.
        QVERIFY(password->displayText() != password->text());
        if (answer == QLatin1String("pushButtonOK"))
            iFixture.Screenshot(&dialog, QStringLiteral("proxy-credentials.png"));
        if (answer == QLatin1String("Return"))
            QTest::keyClick(password, Qt::Key_Return);
        else if (answer == QLatin1String("Escape"))
            QTest::keyClick(password, Qt::Key_Escape);
        else
            Fixture::Click(dialog.findChild<QPushButton*>(answer));
    });
    // The rows that cancel go on to the same comparisons below, so the typed values stay readable
    // after a refusal. A caller has to go by the result, not by whether the fields are filled.
    QCOMPARE(dialog.ShowDialogAndFixGeometry(), result);
    // As typed, not trimmed.
    QCOMPARE(dialog.Username(), QStringLiteral(" bob "));
    QCOMPARE(dialog.Password(), QStringLiteral("p@ss word"));
}

void tst_SmallSettingsDialogs::proxyDialogPlacement()
{
    ProxyDialog dialog;
    // Tags in the name tell plain text from rich text: the label has to keep them as characters.
    dialog.SetAsker(QStringLiteral("<b>site.example.test</b>"));
    auto* request = dialog.findChild<QLabel*>(QStringLiteral("labelPasswordRequest"));
    QCOMPARE(request->textFormat(), Qt::PlainText);
    QVERIFY(request->text().contains(QStringLiteral("<b>site.example.test</b>")));
    WhenShown(&dialog, [&] { Fixture::Click(dialog.findChild<QPushButton*>(QStringLiteral("pushButtonOK"))); });
    QCOMPARE(dialog.ShowDialogAndFixGeometry(), 1); // empty fields are not checked
    QVERIFY(dialog.Username().isEmpty());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Each half is rounded down by itself. With an area 1920 px wide and a dialog of 401 px this
    // gives 960 - 200 = 760, while (1920 - 401) / 2 would give 759.
    QCOMPARE(dialog.geometry().left(), area.width() / 2 - dialog.width() / 2);
    QCOMPARE(dialog.geometry().top(), area.height() / 2 - dialog.height() / 2);
}

void tst_SmallSettingsDialogs::restoreDialog()
{
    RestoreDialog dialog(QStringLiteral("<b>1 December 2026</b>"));
    // Returns with the dialog still open, as it is not modal, so the checks and clicks can follow
    // in plain order without WhenShown.
    dialog.ShowDialogAndFixGeometry(QRect());
    QVERIFY(!dialog.isModal());
    QVERIFY(CarriesMakersLogo(&dialog));
    auto* backup = dialog.findChild<QLabel*>(QStringLiteral("label_BackupMessage"));
    QCOMPARE(backup->textFormat(), Qt::PlainText);
    QVERIFY(backup->text().startsWith(QStringLiteral("There is a backup on your computer from <b>1 December 2026</b>. ")));
    auto* care = dialog.findChild<QLabel*>(QStringLiteral("label_CustomerCare"));
    QVERIFY(care->text().contains(QStringLiteral("/support/")));
    // The customer-care label spans the full text width.
    QVERIFY(care->width() >= dialog.findChild<QLabel*>(QStringLiteral("updatelink"))->width());
    iFixture.Screenshot(&dialog, QStringLiteral("restore.png"));

    // The spies have to exist before the clicks, since a QSignalSpy records only what is emitted
    // after its construction.
    QSignalSpy restore(&dialog, &RestoreDialog::restore);
    QSignalSpy closed(&dialog, &RoundDialog::closeDialog);
    QSignalSpy link(&dialog, &RestoreDialog::linkClicked);
    QString target;
    // LinkIn returns a point on the link and writes the link's address into target. The point is
    // used below as a position inside the label.
    const QPoint at = LinkIn(care, target);
    QVERIFY(!at.isNull());
    QVERIFY2(target.endsWith(QStringLiteral("/support/")), qPrintable(target));
    QVERIFY(care->rect().contains(at));
    QTest::mouseClick(care, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE(link.count(), 1);
    QVERIFY(link.at(0).at(0).toString().endsWith(QStringLiteral("/support/")));
    Fixture::Click(dialog.findChild<QPushButton*>(QStringLiteral("pushButtonRestore")));
    Fixture::Click(dialog.findChild<QPushButton*>(QStringLiteral("pushButtonCancel")));
    // Counted after both clicks: if one button raised the other's signal as well as its own, a
    // count would reach 2.
    QCOMPARE(restore.count(), 1);
    QCOMPARE(closed.count(), 1);
    QVERIFY(dialog.isVisible()); // the owner closes it
}

void tst_SmallSettingsDialogs::restoreDialogGrowsWithItsText()
{
    RestoreDialog shortDate(QStringLiteral("today"));
    // Puts a space after every 20 characters, which makes 20 words of 20. Without the spaces the
    // text would be one word with no place to wrap, and the height could stay the same.
    RestoreDialog longDate(QString(400, QLatin1Char('x')).replace(QRegularExpression(QStringLiteral("(.{20})")),
                                                                 QStringLiteral("\\1 ")));
    // Neither dialog has been shown, so the height must already follow the text when the
    // constructor returns.
    QVERIFY2(longDate.height() > shortDate.height(),
             qPrintable(QStringLiteral("%1 <= %2").arg(longDate.height()).arg(shortDate.height())));
}

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included here,
// after the declaration.
QTEST_MAIN(tst_SmallSettingsDialogs)
#include "tst_SmallSettingsDialogs.moc"
