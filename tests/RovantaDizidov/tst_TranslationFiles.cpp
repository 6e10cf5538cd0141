// Which locales from the preferences may name a translation file.
#include "TranslationFiles.h"

#include <QtTest>

// Feeds locale names to TranslationFiles::IsValidLocale(); the accepted rows have a lower-case
// language of two or three letters, alone or followed by an underscore and an upper-case country.
class tst_TranslationFiles : public QObject
{
    Q_OBJECT

private slots:
    void locales_data();
    void locales();
};

void tst_TranslationFiles::locales_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("valid");
    QTest::newRow("en_GB") << "en_GB" << true;
    QTest::newRow("th_TH") << "th_TH" << true;
    QTest::newRow("language only") << "de" << true;
    QTest::newRow("three letters") << "fil_PH" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("path") << "../../etc/x" << false;
    QTest::newRow("slash") << "en/GB" << false;
    QTest::newRow("case") << "EN_gb" << false;
    QTest::newRow("hyphen") << "en-GB" << false;
    // Fails if the check is a pattern ending in $, which also matches before a final line end.
    QTest::newRow("trailing newline") << "en_GB\n" << false;
    QTest::newRow("four letters") << "engl_GB" << false;
    // fromUtf8() keeps é one letter, so an ASCII-only rule must refuse it.
    QTest::newRow("non-ASCII") << QString::fromUtf8("é_GB") << false;
}

void tst_TranslationFiles::locales()
{
    QFETCH(QString, locale);
    QFETCH(bool, valid);
    QCOMPARE(TranslationFiles::IsValidLocale(locale), valid);
}

QTEST_GUILESS_MAIN(tst_TranslationFiles)
#include "tst_TranslationFiles.moc"
