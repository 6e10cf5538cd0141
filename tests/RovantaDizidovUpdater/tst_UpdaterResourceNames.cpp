// Every resource the updater's sources name is compiled into the updater
// (a program of its own, with its own resources), and its images decode.
#include "ResourceNames.h"

#include <QImage>
#include <QtTest>

class tst_UpdaterResourceNames : public QObject
{
    Q_OBJECT

private slots:
    void everyNamedResourceIsCompiledIn();
    void everyImageDecodes();
};

void tst_UpdaterResourceNames::everyNamedResourceIsCompiledIn()
{
    const QList<ResourceNames::Occurrence> named =
        ResourceNames::UnderFolders({QStringLiteral(RD_SOURCE_DIR "/Sources/RovantaDizidovUpdater")});
    QVERIFY(!named.isEmpty());
    const QStringList missing = ResourceNames::Unregistered(named);
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not compiled in:\n") + missing.join(QLatin1Char('\n'))));
}

void tst_UpdaterResourceNames::everyImageDecodes()
{
    const QStringList broken = ResourceNames::BrokenImages();
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char('\n'))));
    QCOMPARE(QImage(QStringLiteral(":/images/Spinner/Spinner_18.png")).size(), QSize(36, 36));
}

QTEST_MAIN(tst_UpdaterResourceNames)
#include "tst_UpdaterResourceNames.moc"
