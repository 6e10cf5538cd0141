// The main program's small dialogs that nothing creates, on an X server of
// their own: each opens, is driven by clicks on its widgets (found by object
// name), closes, and leaves a screenshot in the test's folder.
#include "CaretakerConfiguration.h"
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "DeviceIconWidget.h"
#include "ExitMessageDialog.h"
#include "GraphicsMessageBox.h"
#include "HotfixDialog.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "MacNotificationDialog.h"
#include "MakersLogo.h"
#include "RecordingBrowser.h"
#include "SystemConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// The frame number a busy-icon style sheet shows ("...Busy_07.png" gives 7).
int ShownFrame(const QFrame* aFrame)
{
    const QString style = aFrame->styleSheet();
    const int at = style.indexOf(QStringLiteral(".png"));
    // Takes the two characters before the first ".png", or gives -1 when there is no such name.
    // Other characters than digits come out as 0: "default.png" gives "lt", so 0.
    return at < 2 ? -1 : style.mid(at - 2, 2).toInt();
}

QByteArray HotfixFeed()
{
    QFile file(QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/feeds/hotfix.xml"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The tests share one temporary folder for the preferences file and the screenshots, and one
// recording browser, all set up once in initTestCase(). What a test leaves in the preferences file
// is still there for the next, so a test that depends on its content has to start by removing it.
class tst_SmallDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void busyIconCyclesItsFrames();
    void busyIconFrozen();
    void exitMessage_data();
    void exitMessage();
    void notification();
    void hotfixFromTheFeed();
    void hotfixWithoutTable();
    void graphicsMessageBox();

private:
    void Shot(QWidget* aWidget, const QString& aName);
    std::unique_ptr<CaretakerManager> Manager(ApplicationState aState);

    QTemporaryDir iFolder;
    // Installed once for the whole class, so a test forgets the earlier links before it checks its
    // own.
    RecordingBrowser iBrowser;
};

void tst_SmallDialogs::initTestCase()
{
    QVERIFY(iFolder.isValid());
    QVERIFY(iBrowser.Install());
    // Has to come before the first Manager() call, which asks SystemConfig for the path of the
    // preferences file.
    SystemConfig::SetTestPath(iFolder.path());
}

void tst_SmallDialogs::cleanupTestCase()
{
    SystemConfig::SetTestPath(QString());
}

// A failed check returns from this helper only: the test is marked as failed, but its remaining
// steps still run.
void tst_SmallDialogs::Shot(QWidget* aWidget, const QString& aName)
{
    QVERIFY(QTest::qWaitForWindowExposed(aWidget));
    QVERIFY(aWidget->grab().save(iFolder.filePath(aName + QStringLiteral(".png"))));
}

// The peer hands out references to the manager's inner state, so the assignment sets the state
// directly, without the steps that normally lead to it. The caller owns the manager and has to
// keep it longer than the dialogs that get its plain pointer.
std::unique_ptr<CaretakerManager> tst_SmallDialogs::Manager(ApplicationState aState)
{
    auto manager = std::make_unique<CaretakerManager>(QStringLiteral("Rovanta Dizidov"));
    CaretakerManagerTestPeer peer(*manager);
    peer.Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
    peer.State() = aState;
    return manager;
}

void tst_SmallDialogs::busyIconCyclesItsFrames()
{
    DeviceIconWidget icon;
    icon.Initialise(QStringLiteral("busy/Busy_"));
    QCOMPARE(icon.FrameCount(), 18);
    QCOMPARE(ShownFrame(icon.ImageFrame()), 1);
    QVERIFY(icon.ImageFrame()->styleSheet().contains(QStringLiteral("url(:/images/busy/Busy_01.png)")));
    icon.ShowIcon();
    icon.resize(48, 48); // the busy frames are not shipped: an empty picture
    icon.show();
    Shot(&icon, QStringLiteral("busy-icon"));

    icon.StartAnimation();
    QVERIFY(icon.AnimationTimer());
    // 18 frames of 56 ms make 1008 ms, about a second a round; the twelve frames of 84 ms below
    // come to the same 1008.
    QCOMPARE(icon.AnimationTimer()->interval(), 56);
    const QTimer* timer = icon.AnimationTimer();
    icon.StartAnimation(); // already running: the same timer
    // A second timer would move the picture on twice as fast, and only one of the two could be
    // stopped through the pointer.
    QCOMPARE(icon.AnimationTimer(), timer);
    // The running timer itself moves the picture on.
    QTRY_VERIFY(ShownFrame(icon.ImageFrame()) != 1);
    // Stopping also drops the timer, so the pointer tells whether the animation runs.
    icon.StopAnimation();
    QVERIFY(!icon.AnimationTimer());

    // Frame by frame from the start: 02 ... 18, then 01 again.
    DeviceIconWidget fresh;
    fresh.Initialise(QStringLiteral("busy/Busy_"));
    QList<int> frames;
    // onTimer() is called directly, without a timer, so the order of the frames doesn't depend on
    // the machine's speed. Nineteen ticks: 17 for the frames 02 to 18, one back to 01, and one
    // more to see that it goes on.
    for (int tick = 0; tick < 19; ++tick) {
        fresh.onTimer();
        frames << ShownFrame(fresh.ImageFrame());
    }
    QList<int> expected;
    for (int frame = 2; frame <= 18; ++frame)
        expected << frame;
    expected << 1 << 2;
    QCOMPARE(frames, expected);

    fresh.SetImage(QStringLiteral(":/images/icons/default.png"));
    QVERIFY(fresh.ImageFrame()->styleSheet().contains(QStringLiteral("url(:/images/icons/default.png)")));
    QVERIFY(fresh.ImageFrame()->styleSheet().contains(QStringLiteral("background-position: top;")));

    // Twelve frames tick every 84 ms.
    DeviceIconWidget twelve;
    // Not initialised, so this uses the widget's default number of frames.
    twelve.StartAnimation();
    QCOMPARE(twelve.AnimationTimer()->interval(), 84);
}

// Freeze() holds the widget in the state it is in: a running animation keeps its timer but no
// longer changes the picture, and one not yet running can't be started.
void tst_SmallDialogs::busyIconFrozen()
{
    DeviceIconWidget icon;
    icon.Initialise(QStringLiteral("busy/Busy_"));
    icon.StartAnimation();
    icon.Freeze();
    // Taken after Freeze(); the tick, the new image and the stop that follow must all leave it as
    // it is.
    const QString style = icon.ImageFrame()->styleSheet();
    icon.onTimer();
    icon.SetImage(QStringLiteral(":/images/icons/default.png"));
    icon.StopAnimation();
    QVERIFY(icon.AnimationTimer()); // not stopped
    QCOMPARE(icon.ImageFrame()->styleSheet(), style);

    DeviceIconWidget idle;
    idle.Freeze();
    idle.StartAnimation();
    QVERIFY(!idle.AnimationTimer());
}

// The message shows only for a stored "true" in any case; a missing key and "1" both count as off.
// Ticking the box is saved as "false" by Close alone, so the cancel row still finds "true"
// afterwards.
void tst_SmallDialogs::exitMessage_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("stored"); // "" for no key
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QString>("click");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<int>("exits");
    QTest::addColumn<int>("closes");
    QTest::newRow("information, turned off") << int(DeviceIsUpToDate) << "TRUE" << true << "pushButtonClose"
                                             << "false" << 1 << 0;
    QTest::newRow("installing, kept") << int(BusyInstalling) << "true" << false << "pushButtonClose" << "true" << 1
                                      << 0;
    // The box is ticked here as well, to show that Cancel throws the tick away.
    QTest::newRow("cancel") << int(DeviceIsUpToDate) << "true" << true << "pushButtonCancel" << "true" << 0 << 1;
    // Not to be shown: nothing is connected, a click does nothing.
    QTest::newRow("no key") << int(DeviceIsUpToDate) << "" << true << "pushButtonClose" << "" << 0 << 0;
    QTest::newRow("value 1") << int(BusyInstalling) << "1" << true << "pushButtonCancel" << "1" << 0 << 0;
}

void tst_SmallDialogs::exitMessage()
{
    QFETCH(int, state);
    QFETCH(QString, stored);
    QFETCH(bool, tick);
    QFETCH(QString, click);
    QFETCH(QString, storedAfter);
    QFETCH(int, exits);
    QFETCH(int, closes);
    // The rows share one file; a key left by the row before would spoil the "no key" row.
    QFile::remove(SystemConfig::GetPrefsIniPath());
    const bool installing = state == BusyInstalling;
    const QString key = installing ? QStringLiteral("ExitMessageInstalling") : QStringLiteral("ExitMessageInformation");
    // Written before the manager and the dialog exist, so that they find the value at their first
    // read.
    if (!stored.isEmpty())
        IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Notifications"), key, stored);
    // Declared before the dialog, and so destroyed after it.
    std::unique_ptr<CaretakerManager> manager = Manager(ApplicationState(state));

    ExitMessageDialog dialog(manager.get());
    QSignalSpy exited(&dialog, &ExitMessageDialog::exitApp);
    QSignalSpy closed(&dialog, &RoundDialog::closeDialog);
    QCOMPARE(dialog.ShowMessage(), !stored.isEmpty() && stored != QLatin1String("1"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Rovanta Dizidov"));
    auto* pages = dialog.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    QVERIFY(pages);
    // The page has a meaning only when the message is to be shown: 0 while installing, 1 for the
    // general information.
    if (dialog.ShowMessage())
        QCOMPARE(pages->currentIndex(), installing ? 0 : 1);
    dialog.ShowDialogAndFixGeometry(QRect());
    // The row's name becomes part of the file name, spaces turned into dashes, so the rows don't
    // overwrite each other's pictures.
    Shot(&dialog, QStringLiteral("exit-message-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));

    auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxNoWarning"));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Don't show this message anymore."));
    // Aimed 8 pixels from the left, at the tick mark: the middle of a wide check box can lie
    // beyond its text, where a click does nothing.
    if (tick)
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    // Holds for the rows without a message too: the box itself still toggles, only nothing is
    // saved from it.
    QCOMPARE(box->isChecked(), tick);
    auto* button = dialog.findChild<QPushButton*>(click);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(exited.count(), exits);
    QCOMPARE(closed.count(), closes);
    if (exits)
        QVERIFY(!dialog.isVisible());

    QString value;
    // Read through a new IniFile, so this sees what was stored and not a value the dialog holds.
    const bool present = IniFile(SystemConfig::GetPrefsIniPath()).GetKeyValue(QStringLiteral("Notifications"), key, value);
    // In the "no key" row the dialog must not have created the key either.
    QCOMPARE(present, !storedAfter.isEmpty());
    QCOMPARE(value, storedAfter);
}

void tst_SmallDialogs::notification()
{
    MacNotificationDialog notice;
    QSignalSpy closed(&notice, &RoundDialog::closeDialog);
    QSignalSpy links(&notice, &MacNotificationDialog::linkClicked);
    QVERIFY(!notice.isModal());
    // Ten seconds from the start, without the pointer having been over it.
    QCOMPARE(notice.LeaveTimeout(), 10000); // fading out on its own
    // The maker's logo, its own window icon.
    QVERIFY(CarriesMakersLogo(&notice));
    notice.ShowDialogAndFixGeometry(QRect());
    Shot(&notice, QStringLiteral("notification"));

    // Taller text grows the dialog by what the label gained (10 px less when
    // it did not get wider), width kept. The dialog's layout may take its new
    // minimum before the resize on a loaded machine: never below that.
    const QSize before = notice.size();
    // Measured before the text changes, since the dialog grows by the difference between the two
    // hints and not to the new hint.
    QSize hint = notice.LinkLabel()->sizeHint();
    notice.SetNotificationText(QStringLiteral("Update ready.<br>Open the<br>menu to<br>install it.<br>Or later.<br>Thanks."));
    // Checks the test's own text: the 10 pixels are held back only while the label gets no wider,
    // and fonts differ between machines.
    QVERIFY(notice.LinkLabel()->sizeHint().width() <= hint.width());
    int gained = notice.LinkLabel()->sizeHint().height() - hint.height();
    // The same for the height: a small gain would be added in full, and the sum below would be
    // wrong.
    QVERIFY(gained >= 15);
    QCOMPARE(notice.width(), before.width());
    // A label that gained 60, for example, makes the dialog 50 taller, unless the layout's minimum
    // is higher still.
    QCOMPARE(notice.height(), qMax(before.height() + gained - 10, notice.minimumHeight()));
    // The second text is measured from here, not from the size at the start.
    const int height = notice.height();
    hint = notice.LinkLabel()->sizeHint();
    notice.SetNotificationText(QStringLiteral("An update is available. <a href=\"http://127.0.0.1:9/update\">Update "
                                              "now</a> or later from the menu; this notice has a few lines of text so "
                                              "that it wraps over more than one line of the label, and more lines "
                                              "than the notice had before it."));
    // Now the label does get wider, so the whole gain in height counts, while the dialog's own
    // width still stays.
    QVERIFY(notice.LinkLabel()->sizeHint().width() > hint.width());
    gained = notice.LinkLabel()->sizeHint().height() - hint.height();
    QCOMPARE(notice.height(), qMax(height + gained, notice.minimumHeight()));
    QCOMPARE(notice.width(), before.width());
    Shot(&notice, QStringLiteral("notification-long"));

    // Any application state closes it.
    for (ApplicationState state : {UpdateAvailable, DeviceIsUpToDate, DeviceInRebootMode})
        notice.onApplicationStateChanged(state);
    // One signal for each state: the notice only asks to be closed and doesn't keep count of
    // having asked.
    QCOMPARE(closed.count(), 3);

    QLabel* label = notice.findChild<QLabel*>(QStringLiteral("updatelink"));
    QVERIFY(label);
    // Emitted on the label in place of a click, as the link's position depends on the font and the
    // wrapping.
    emit label->linkActivated(QStringLiteral("http://127.0.0.1:9/update"));
    QCOMPARE(links.count(), 1);
    QCOMPARE(links.first().first().toString(), QStringLiteral("http://127.0.0.1:9/update"));
    QVERIFY(!notice.isVisible());

    // The link has hidden the notice, and a click on the button needs it visible again.
    notice.ShowDialogAndFixGeometry(QRect());
    auto* close = notice.findChild<QPushButton*>(QStringLiteral("pushButtonExit"));
    QVERIFY(close);
    QCOMPARE(close->text(), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    // Only one more than the three above: following the link hid the notice without emitting
    // closeDialog.
    QCOMPARE(closed.count(), 4);
}

void tst_SmallDialogs::hotfixFromTheFeed()
{
    std::unique_ptr<CaretakerManager> manager = Manager(DeviceIsUpToDate);
    auto* configuration = new CaretakerConfiguration(QStringLiteral("en_GB"), QStringLiteral("1.0.0.0"), nullptr);
    CaretakerManagerTestPeer(*manager).Configuration() = configuration;
    // Parsed before the dialog asks for it; 0 means success. The dialog reads its table from this
    // configuration, which it reaches through the manager.
    QCOMPARE(configuration->Parse(HotfixFeed(), QStringLiteral("http://127.0.0.1:9/ck/configuration")), 0);

    // Takes the plain pointer, so the manager above has to outlive it.
    HotfixDialog dialog(manager.get());
    dialog.ParseConfigurationFeed();
    // The last "hotfix" gives the pattern; installers count wherever they stand.
    QCOMPARE(dialog.UrlPattern(), QStringLiteral("http://127.0.0.1:9/hotfix/%1.pkg"));
    QCOMPARE(dialog.Installers().size(), 3);
    QCOMPARE(dialog.Installers().at(0).key, QStringLiteral("da"));
    QCOMPARE(dialog.Installers().at(1).languageId, 1033u);
    QCOMPARE(dialog.Installers().at(2).languageId, 0u);
    QCOMPARE(dialog.Mappings().size(), 1);
    // Mappings are a list of their own and don't count among the three installers.
    QCOMPARE(dialog.Mappings().first().locale, QStringLiteral("de_AT"));

    QSignalSpy installs(&dialog, &HotfixDialog::install);
    QSignalSpy cancels(&dialog, &HotfixDialog::cancel);
    dialog.show();
    Shot(&dialog, QStringLiteral("hotfix"));

    // Escape and the window's close only cancel; the dialog stays.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(cancels.count(), 1);
    dialog.close();
    // close() is refused: the dialog must stay until its owner has acted on the cancel signal.
    QVERIFY(dialog.isVisible());

    auto* selector = dialog.findChild<QComboBox*>(QStringLiteral("comboBoxInstallers"));
    QVERIFY(selector);
    QCOMPARE(selector->count(), 3);
    // The entries stand in the order of Installers(), so index 1 is the second one.
    selector->setCurrentIndex(1);
    auto* installButton = dialog.findChild<QPushButton*>(QStringLiteral("pushButtonInstall"));
    QTest::mouseClick(installButton, Qt::LeftButton);
    QCOMPARE(installs.count(), 1);
    // The selected installer's key replaces %1 in the pattern: "en" gives a link ending in en.pkg.
    QCOMPARE(installs.first().first().toString(), QStringLiteral("http://127.0.0.1:9/hotfix/en.pkg"));
    // Disabled after the first click, so the same install can't be asked for twice; the dialog
    // stays open meanwhile.
    QVERIFY(!installButton->isEnabled());
    QVERIFY(dialog.isVisible());

    // An index outside the list installs nothing in particular.
    selector->setCurrentIndex(-1);
    // Called directly, because the button is disabled by now. The signal is still emitted, with an
    // empty link, so a receiver has to expect one.
    dialog.onInstall();
    QCOMPARE(installs.last().first().toString(), QString());

    // A link goes to the system browser.
    iBrowser.ForgetOpened();
    dialog.onLinkActivated(QStringLiteral("http://127.0.0.1:9/hotfix/readme"));
    // Polled, since the browser may record the link only after the call has returned.
    QTRY_COMPARE(iBrowser.Opened(), QStringList(QStringLiteral("http://127.0.0.1:9/hotfix/readme")));
}

// Takes away one thing at a time: first the manager, then its configuration, then the table inside
// a feed that is otherwise whole. In each case the dialog must stay empty and usable.
void tst_SmallDialogs::hotfixWithoutTable()
{
    // Without a manager, a configuration, or the table: nothing is read.
    HotfixDialog none(nullptr);
    none.ParseConfigurationFeed();
    QVERIFY(none.UrlPattern().isEmpty() && none.Installers().isEmpty());

    std::unique_ptr<CaretakerManager> manager = Manager(DeviceIsUpToDate);
    HotfixDialog noConfiguration(manager.get());
    noConfiguration.ParseConfigurationFeed();
    QVERIFY(noConfiguration.Installers().isEmpty());

    auto* configuration = new CaretakerConfiguration(QStringLiteral("en_GB"), QStringLiteral("1.0.0.0"), nullptr);
    CaretakerManagerTestPeer(*manager).Configuration() = configuration;
    QByteArray feed = HotfixFeed();
    // Only the table's name is changed, so the feed still parses with 0 and the lack of the table
    // first shows in the dialog.
    feed.replace("table:hotfix", "table:other");
    QCOMPARE(configuration->Parse(feed, QStringLiteral("http://127.0.0.1:9/ck/configuration")), 0);
    HotfixDialog noTable(manager.get());
    LogCapture log;
    log.Text();
    noTable.ParseConfigurationFeed();
    QVERIFY(noTable.UrlPattern().isEmpty() && noTable.Installers().isEmpty() && noTable.Mappings().isEmpty());
    // The missing table is reported in the log, at the Information level; the method gives its
    // caller no error.
    QVERIFY(log.Text().contains(QStringLiteral("|Information|HotfixDialog::ParseConfigurationFeed|Error:")));
    QSignalSpy installs(&noTable, &HotfixDialog::install);
    noTable.onInstall();
    // Install without any installers behaves like an index outside the list: one signal with an
    // empty link.
    QCOMPARE(installs.count(), 1);
    QCOMPARE(installs.first().first().toString(), QString());
}

void tst_SmallDialogs::graphicsMessageBox()
{
    GraphicsMessageBox box;
    box.setText(QStringLiteral("Graphics"));
    box.addButton(QMessageBox::Ok);
    // exec() blocks in its own event loop, so the click is queued beforehand and runs once that
    // loop turns. Without it the test would hang here.
    QTimer::singleShot(0, &box, [&box] { QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton); });
    QCOMPARE(box.exec(), int(QMessageBox::Ok));
}

// The generated meta-object code follows here, as the test class is declared in this source file
// and not in a header.
QTEST_MAIN(tst_SmallDialogs)
#include "tst_SmallDialogs.moc"
