// Every resource the main program's sources name (its own and its web-UI
// plug-in's, which runs in the same process) is compiled in, and every
// image among them decodes. The sources are read from the tree at test time,
// so a new name without its image fails here with the file and line.
#include "DeviceIconWidget.h"
#include "ResourceNames.h"

#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class tst_ResourceNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scan_data();
    void scan();
    void everyNamedResourceIsCompiledIn();
    void framesAndDoubleResolutionImages();
    void everyImageDecodes();
    void makersLogoDrawnFromItsSvg_data();
    void makersLogoDrawnFromItsSvg();
};

void tst_ResourceNames::initTestCase()
{
    // The plug-in's own resources (a static library here, as in the plug-in).
    Q_INIT_RESOURCE(WebViewShell);
    Q_INIT_RESOURCE(WebViews);
}

void tst_ResourceNames::scan_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("literal") << R"(QIcon(QStringLiteral(":/images/a.png"));)" << QStringList{":/images/a.png"};
    QTest::newRow("without root") << R"(QIcon(":images/b.png"))" << QStringList{":images/b.png"};
    QTest::newRow("style sheet") << R"("QFrame { border-image: url(:/images/c.png) 6 6; }")"
                                 << QStringList{":/images/c.png"};
    QTest::newRow("form") << "<normaloff>:/images/d.png</normaloff>" << QStringList{":/images/d.png"};
    QTest::newRow("fields and folder") << R"(":/images/%1%2.png" ":/images/busy/")"
                                       << QStringList{":/images/%1%2.png", ":/images/busy/"};
    QTest::newRow("not resources") << R"("http://host/x" "://" ":/" "ext00:/a" ":mycontent:" "State:/Network" ": ")"
                                   << QStringList();
}

void tst_ResourceNames::scan()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QStringList found;
    for (const ResourceNames::Occurrence& occurrence : ResourceNames::InText(text))
        found << occurrence.name;
    QCOMPARE(found, names);
}

void tst_ResourceNames::everyNamedResourceIsCompiledIn()
{
    const QString sources = QStringLiteral(RD_SOURCE_DIR "/Sources");
    // The updater is a program of its own with its own resources.
    const QList<ResourceNames::Occurrence> named = ResourceNames::UnderFolders(
        {sources}, {sources + QStringLiteral("/RovantaDizidovUpdater")});
    QVERIFY2(named.size() > 50, qPrintable(QString::number(named.size())));
    const QStringList missing = ResourceNames::Unregistered(named);
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not compiled in:\n") + missing.join(QLatin1Char('\n'))));
}

void tst_ResourceNames::framesAndDoubleResolutionImages()
{
    // Names the code puts together: the device icon's default animation,
    // and the double-resolution companions of the screens' images.
    DeviceIconWidget icon;
    QStringList paths;
    for (int frame = 1; frame <= 18; ++frame)
        paths << QStringLiteral(":/images/%1%2.png").arg(icon.Prefix()).arg(frame, 2, 10, QLatin1Char('0'));
    for (const char* name : {"vlrovantadizidov_splashscreen_critical", "vlrovantadizidov_splashscreen_beta",
                             "vorlixrovantadizidov_splash"}) {
        paths << QStringLiteral(":/images/%1@2x.png").arg(QLatin1String(name));
    }
    for (const QString& path : paths) {
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
    }
    // A double-resolution image is twice its companion.
    const QImage badge(QStringLiteral(":/images/vlrovantadizidov_splashscreen_critical.png"));
    QCOMPARE(QImage(QStringLiteral(":/images/vlrovantadizidov_splashscreen_critical@2x.png")).size(), badge.size() * 2);
}

void tst_ResourceNames::everyImageDecodes()
{
    const QStringList broken = ResourceNames::BrokenImages();
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char('\n'))));
}

// The maker's logo, the dialogs' window icon, is the build's rendering of
// artwork/VorlixLogo.svg (the same renderer at the same size gives the same
// pixels), a picture of many colours, not a flat tile.
void tst_ResourceNames::makersLogoDrawnFromItsSvg_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<int>("side");
    QTest::newRow("32 x 32") << ":/images/VorlixLogo.png" << 32;
    QTest::newRow("double resolution") << ":/images/VorlixLogo@2x.png" << 64;
}

void tst_ResourceNames::makersLogoDrawnFromItsSvg()
{
    QFETCH(QString, resource);
    QFETCH(int, side);
    QImage logo = QImage(resource).convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!logo.isNull(), qPrintable(resource));
    logo.setDevicePixelRatio(1); // the pixels only, as the renderer writes them
    QCOMPARE(logo.size(), QSize(side, side));
    QSet<QRgb> colours;
    for (int y = 0; y < logo.height(); ++y) {
        for (int x = 0; x < logo.width(); ++x)
            colours.insert(logo.pixel(x, y));
    }
    QVERIFY2(colours.size() >= 16, qPrintable(QString::number(colours.size())));

    const QString renderer = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
    if (renderer.isEmpty())
        QSKIP("rsvg-convert (librsvg2-bin) is missing: scripts/install-deps");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString rendered = folder.filePath(QStringLiteral("logo.png"));
    QProcess render;
    render.start(renderer, {QStringLiteral("--width"), QString::number(side), QStringLiteral("--height"),
                            QString::number(side), QStringLiteral("--format"), QStringLiteral("png"),
                            QStringLiteral("--output"), rendered,
                            QStringLiteral(RD_SOURCE_DIR "/artwork/VorlixLogo.svg")});
    QVERIFY(render.waitForFinished(30000));
    QCOMPARE(render.exitCode(), 0);
    QCOMPARE(logo, QImage(rendered).convertToFormat(QImage::Format_ARGB32));
}

QTEST_MAIN(tst_ResourceNames)
#include "tst_ResourceNames.moc"
