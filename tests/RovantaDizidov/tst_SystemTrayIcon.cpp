// The tray icon widget: static images, the busy animation (frames, interval,
// frame set by system version), the remembered image and the default tooltip;
// every tray image at several sizes, and the tooltip's parts as a panel's
// tray host gets them.
#include "SystemTrayIcon.h"

#include "FakeSystemFacts.h"
#include "PlatformFactory.h"
#include "StatusNotifierItem.h"

#include <QMenu>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using Platform::FakeSystemFacts;
using Platform::ScopedFactory;
using Platform::SystemFacts;

namespace {

const QString kDefault = QStringLiteral(":/images/icons/default_mac_5_5.png");
const QString kUpdates = QStringLiteral(":/images/icons/updates_mac_5_5.png");
// A marker and not the path of an image: passing it to SetIcon starts the animation, and the
// frames come from other paths.
const QString kBusy = QStringLiteral(":/images/busy/");

QImage Pixels(const QIcon& aIcon)
{
    // The fixed size and the one pixel format let images from different sources be compared by
    // content alone.
    return aIcon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage Pixels(const QString& aPath)
{
    // Goes through QIcon, so that the expected image is chosen and scaled in the same way as the
    // one taken from the tray icon.
    return Pixels(QIcon(aPath));
}

// Every image the tray shows: the static ones and each frame of the busy
// animation.
QStringList TrayImages()
{
    QStringList paths;
    for (const char* name : {"default", "updates", "attention"}) {
        paths << QStringLiteral(":/images/icons/%1.png").arg(QLatin1String(name))
              << QStringLiteral(":/images/icons/%1_mac_5_5.png").arg(QLatin1String(name));
    }
    // Stands outside the loop because only this form of it is listed. The whole list has 6 + 1 + 8
    // = 15 paths.
    paths << QStringLiteral(":/images/icons/broken_mac_5_5.png");
    for (const char* variant : {"5_5", "10_14"}) {
        // The zero is part of the pattern, which works because the frame number has one digit:
        // variant 5_5 and frame 1 give busy_5_5_01.png.
        for (int frame = 1; frame <= 4; ++frame)
            paths << QStringLiteral(":/images/icons/mac/busy_%1_0%2.png").arg(QLatin1String(variant)).arg(frame);
    }
    return paths;
}

} // namespace

class tst_SystemTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void staticImagesAreShownAndRemembered();
    void animationRunsFourFrames_data();
    void animationRunsFourFrames();
    void busyAgainKeepsTheRunningTimer();
    void resetReturnsToTheLastStaticImage();
    void previousImageChangesNothingOnScreen();
    void tooltips();
    void stopClosesTheMenuAndEndsTheAnimation();
    void everyImageIsCompiledIn();
    void everyTrayImageAtSeveralSizes();
    void toolTipParts_data();
    void toolTipParts();

private:
    // Held here as well as handed to the guard, so that a test can change the reported version
    // after init() has run.
    std::shared_ptr<FakeSystemFacts> iFacts;
    std::unique_ptr<ScopedFactory<SystemFacts>> iGuard;
};

void tst_SystemTrayIcon::init()
{
    // QtTest calls init() before each test method and each data row, so a version set by one row
    // does not reach the next. The default of 10.13 belongs to the _5_5 frames.
    iFacts = std::make_shared<FakeSystemFacts>();
    iFacts->osVersion = qMakePair(10, 13);
    iGuard = std::make_unique<ScopedFactory<SystemFacts>>(iFacts);
}

void tst_SystemTrayIcon::cleanup()
{
    // The guard goes first, while iFacts still holds the facts it was made from.
    iGuard.reset();
    iFacts.reset();
}

void tst_SystemTrayIcon::staticImagesAreShownAndRemembered()
{
    SystemTrayIcon icon(kDefault);
    QCOMPARE(icon.CurrentImagePath(), kDefault);
    QCOMPARE(Pixels(icon.icon()), Pixels(kDefault));
    // The image given to the constructor counts as remembered, without any call of SetIcon.
    QCOMPARE(icon.PreviousImage(), kDefault);
    QVERIFY(!icon.IsBusy());

    icon.SetIcon(kUpdates);
    QCOMPARE(Pixels(icon.icon()), Pixels(kUpdates));
    QCOMPARE(icon.PreviousImage(), kUpdates);
    // Without this the comparisons above would prove nothing, as two equal pictures would pass
    // whichever one was shown.
    QVERIFY(Pixels(kDefault) != Pixels(kUpdates));
}

void tst_SystemTrayIcon::animationRunsFourFrames_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("variant");
    // The _10_14 frames are expected for major 10 with minor 14 or higher, and the other rows
    // expect _5_5. It is not a plain "10.14 or later": 11.0 is higher and still gets _5_5, as does
    // the unknown version 0.0. The variant carries its leading underscore, unlike the one in
    // TrayImages().
    QTest::newRow("10.13") << 10 << 13 << "_5_5";
    QTest::newRow("10.14") << 10 << 14 << "_10_14";
    QTest::newRow("10.16") << 10 << 16 << "_10_14";
    QTest::newRow("11.0") << 11 << 0 << "_5_5";
    QTest::newRow("unknown") << 0 << 0 << "_5_5";
}

void tst_SystemTrayIcon::animationRunsFourFrames()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, variant);
    // Set before the icon is built, so that the row's version holds from its constructor on.
    iFacts->osVersion = qMakePair(major, minor);

    SystemTrayIcon icon(kDefault);
    icon.SetIcon(kBusy);
    QVERIFY(icon.IsBusy());
    QCOMPARE(icon.AnimationInterval(), 126);
    QCOMPARE(icon.PreviousImage(), kDefault); // the marker is never remembered
    // Only the variant is filled in here. The remaining %2 is the lowest place marker left, so
    // each later arg() puts the frame number there: _10_14 and then 01 give busy_10_14_01.png.
    const QString frame = QStringLiteral(":/images/icons/mac/busy%1_%2.png").arg(variant);
    QCOMPARE(icon.CurrentImagePath(), frame.arg(QStringLiteral("01")));
    QCOMPARE(Pixels(icon.icon()), Pixels(frame.arg(QStringLiteral("01"))));

    // The frames follow each other on the timer: 2, 3, 4, then 1 again.
    QStringList seen;
    QElapsedTimer clock;
    clock.start();
    // Each pass waits for the path to change and notes the new one. Four steps of 126 ms take
    // about half a second, so the limits of 2 and 5 seconds only matter on a slow machine or when
    // the animation stands still.
    while (seen.size() < 4 && clock.elapsed() < 5000) {
        const QString before = icon.CurrentImagePath();
        QTRY_VERIFY_WITH_TIMEOUT(icon.CurrentImagePath() != before, 2000);
        seen << icon.CurrentImagePath();
    }
    // Compares order as well as content, so a skipped or repeated frame fails. The last entry
    // shows the step from frame 4 back to 1.
    QCOMPARE(seen, QStringList({frame.arg(QStringLiteral("02")), frame.arg(QStringLiteral("03")),
                                frame.arg(QStringLiteral("04")), frame.arg(QStringLiteral("01"))}));
    QCOMPARE(Pixels(icon.icon()), Pixels(frame.arg(QStringLiteral("01"))));
}

void tst_SystemTrayIcon::busyAgainKeepsTheRunningTimer()
{
    SystemTrayIcon icon(kDefault);
    icon.SetIcon(kBusy);
    QTimer* timer = icon.findChild<QTimer*>();
    QVERIFY(timer);
    // Waits for a step away from frame 1, so that a restart by the second SetIcon would show as a
    // frame going back.
    QTRY_COMPARE(icon.CurrentFrame(), 2);
    const int remaining = timer->remainingTime();
    icon.SetIcon(kBusy);
    QCOMPARE(icon.findChildren<QTimer*>().size(), 1);
    QCOMPARE(icon.findChild<QTimer*>(), timer);
    QCOMPARE(icon.CurrentFrame(), 2);
    // A restarted timer would have its full interval ahead again, more than was left before.
    // Nothing since that reading runs the event loop, so the timer cannot have fired and begun a
    // new interval by itself.
    QVERIFY(timer->remainingTime() <= remaining);
}

void tst_SystemTrayIcon::resetReturnsToTheLastStaticImage()
{
    SystemTrayIcon icon(kDefault);
    icon.SetIcon(kUpdates);
    icon.SetIcon(kBusy);
    // Frame 3 is reached first, so that frame 1 after the reset is a real change and not the value
    // it had from the start.
    QTRY_COMPARE(icon.CurrentFrame(), 3);
    icon.ResetImageToPrevious();
    QVERIFY(!icon.IsBusy());
    QCOMPARE(icon.CurrentImagePath(), kUpdates);
    QCOMPARE(icon.CurrentFrame(), 1);
    // The next animation starts at frame 1.
    icon.SetIcon(kBusy);
    QVERIFY(icon.CurrentImagePath().endsWith(QLatin1String("_01.png")));
}

void tst_SystemTrayIcon::previousImageChangesNothingOnScreen()
{
    SystemTrayIcon icon(kDefault);
    icon.SetIcon(kBusy);
    // During the animation this changes only what ResetImageToPrevious() goes back to: the busy
    // frame stays, and the reset then shows kUpdates instead of kDefault.
    icon.SetPreviousImage(kUpdates);
    QVERIFY(icon.IsBusy());
    QVERIFY(icon.CurrentImagePath().contains(QLatin1String("busy")));
    icon.ResetImageToPrevious();
    QCOMPARE(icon.CurrentImagePath(), kUpdates);
}

void tst_SystemTrayIcon::tooltips()
{
    SystemTrayIcon icon(kDefault);
    // Before any default, an empty text sets an empty tooltip.
    icon.SetTooltipText(QString(), true);
    QCOMPARE(icon.toolTip(), QString());
    QCOMPARE(icon.DefaultTooltip(), QString());

    // With true the text is both shown and kept as the default; with false, as further down, it is
    // only shown.
    icon.SetTooltipText(QStringLiteral("Rovanta Dizidov\r\nBusy..."), true);
    QCOMPARE(icon.toolTip(), QStringLiteral("Rovanta Dizidov\r\nBusy..."));
    QCOMPARE(icon.DefaultTooltip(), QStringLiteral("Rovanta Dizidov\r\nBusy..."));

    // A passing text keeps the default; an empty text shows the default again.
    icon.SetTooltipText(QStringLiteral("Communication failure with your device"), false);
    QCOMPARE(icon.toolTip(), QStringLiteral("Communication failure with your device"));
    icon.SetTooltipText(QString(), true);
    QCOMPARE(icon.toolTip(), QStringLiteral("Rovanta Dizidov\r\nBusy..."));
    // The empty text was passed with true as well, yet it did not replace the default.
    QCOMPARE(icon.DefaultTooltip(), QStringLiteral("Rovanta Dizidov\r\nBusy..."));
}

void tst_SystemTrayIcon::stopClosesTheMenuAndEndsTheAnimation()
{
    SystemTrayIcon icon(kDefault);
    icon.Stop(); // static and without a menu: nothing
    QVERIFY(!icon.IsBusy());

    QMenu menu;
    icon.setContextMenu(&menu);
    menu.show();
    QVERIFY(menu.isVisible());
    // The menu is open and the animation is running at the same time, so the one call of Stop()
    // has to end both.
    icon.SetIcon(kBusy);
    icon.Stop();
    QVERIFY(!icon.IsBusy());
    QCOMPARE(icon.CurrentFrame(), 1);
    QVERIFY(!menu.isVisible());
}

void tst_SystemTrayIcon::everyImageIsCompiledIn()
{
    QStringList paths = TrayImages();
    // The @2x pictures are added only here. QIcon finds them through the base name, so they are
    // not images that the tray is given by path.
    for (const char* variant : {"5_5", "10_14"}) {
        for (int frame = 1; frame <= 4; ++frame)
            paths << QStringLiteral(":/images/icons/mac/busy_%1_0%2@2x.png").arg(QLatin1String(variant)).arg(frame);
    }
    for (const char* name : {"community", "settings", "exit", "login", "open", "download"})
        paths << QStringLiteral(":/images/menu_icons_%1.png").arg(QLatin1String(name));
    // QImage is null when the resource is missing and also when its data cannot be read as an
    // image, so both cases fail with the path as the message.
    for (const QString& path : paths)
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
    // The frames differ from each other.
    QVERIFY(Pixels(QStringLiteral(":/images/icons/mac/busy_5_5_01.png"))
            != Pixels(QStringLiteral(":/images/icons/mac/busy_5_5_02.png")));
}

// Each image the tray shows, static or a frame of the animation, holds
// pictures drawn at each size (not the 22 px one enlarged or reduced).
void tst_SystemTrayIcon::everyTrayImageAtSeveralSizes()
{
    const QStringList paths = TrayImages();
    const QList<int> expected{16, 22, 24, 32, 48, 64};
    for (const QString& path : paths) {
        // The frames are passed as ordinary paths too. Only the marker starts the animation, so
        // each one stays in place as a static image while its sizes are read.
        SystemTrayIcon icon(path);
        QList<int> sides;
        for (const QSize& size : icon.icon().availableSizes())
            sides << size.width();
        // Sorted because the test does not rely on the order in which the icon lists its sizes.
        // The comparison is exact, so an extra or doubled size fails just as a missing one does.
        std::sort(sides.begin(), sides.end());
        QVERIFY2(sides == expected, qPrintable(path));
        QSet<QByteArray> pictures;
        for (int side : expected) {
            const QImage image = icon.icon().pixmap(side, side).toImage();
            // QIcon does not enlarge a pixmap, so a picture lacking at this size would come back
            // smaller than asked.
            QVERIFY2(image.size() == QSize(side, side), qPrintable(QStringLiteral("%1 at %2").arg(path).arg(side)));
            pictures << QByteArray(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
        }
        QCOMPARE(pictures.size(), expected.size());
    }
}

void tst_SystemTrayIcon::toolTipParts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    // The title is the text up to the first line end, and the description is what follows, without
    // that line end.
    QTest::newRow("name and state") << "Rovanta Dizidov\r\nPlease login to see items available."
                                    << "Rovanta Dizidov" << "Please login to see items available.";
    QTest::newRow("name only") << "Rovanta Dizidov" << "Rovanta Dizidov" << "";
    QTest::newRow("newline only") << "Rovanta Dizidov\nBusy..." << "Rovanta Dizidov" << "Busy...";
    // Both kinds of line end count as one break, and the later ones become <br/>. The description
    // is therefore markup.
    QTest::newRow("more lines") << "A\r\nB\nC" << "A" << "B<br/>C";
    // Characters special to markup are escaped in the description. This has to happen before the
    // lines are joined, or the <br/> between them would be escaped too.
    QTest::newRow("markup is text") << "Rovanta Dizidov\r\nPlease connect your <b>A&B</b>."
                                    << "Rovanta Dizidov" << "Please connect your &lt;b&gt;A&amp;B&lt;/b&gt;.";
    QTest::newRow("empty") << "" << "" << "";
}

void tst_SystemTrayIcon::toolTipParts()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(QString, description);
    // ToolTipOf is a static function from text to parts, so the split is tested without an icon or
    // a running panel.
    const StatusNotifierToolTip tip = StatusNotifierItem::ToolTipOf(text);
    QCOMPARE(tip.title, title);
    QCOMPARE(tip.description, description);
}

QTEST_MAIN(tst_SystemTrayIcon)
#include "tst_SystemTrayIcon.moc"
