// The Country drop-down of the first-run dialog and of the preferences,
// opened as a user opens it: the highlighted entry's text must stand out
// from its background (it was white on white), and so must the other rows'.
#include "DefaultSettingsDialog.h"
#include "PreferencesDialog.h"
#include "SettingsDialogFixture.h"

#include <QAbstractItemView>
#include <QComboBox>

#include <cmath>
#include <memory>

namespace {

QList<AvailableLocales::LocalePair> Locales()
{
    QList<AvailableLocales::LocalePair> locales;
    for (const auto& row : {qMakePair(QStringLiteral("en_GB"), QStringLiteral("United Kingdom")),
                            qMakePair(QStringLiteral("en_US"), QStringLiteral("United States")),
                            qMakePair(QStringLiteral("en_IE"), QStringLiteral("Ireland"))}) {
        AvailableLocales::LocalePair pair;
        pair.locale = row.first;
        pair.name = row.second;
        pair.language = QStringLiteral("English");
        locales << pair;
    }
    return locales;
}

double Luminance(QRgb aColour)
{
    const auto channel = [](int aValue) {
        const double c = aValue / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(aColour)) + 0.7152 * channel(qGreen(aColour)) + 0.0722 * channel(qBlue(aColour));
}

// The contrast ratio (1 to 21) between a row's background, read at its right
// end where no text is, and the pixel of the row that differs most from it.
double RowContrast(const QImage& aImage, const QRect& aRow, QRgb* aBackground = nullptr)
{
    const QRgb background = aImage.pixel(aRow.right() - 3, aRow.center().y());
    if (aBackground)
        *aBackground = background;
    const double base = Luminance(background);
    double best = 1.0;
    for (int y = aRow.top() + 1; y < aRow.bottom(); ++y) {
        for (int x = aRow.left(); x < aRow.right() - 3; ++x) {
            const double other = Luminance(aImage.pixel(x, y));
            const double ratio = (qMax(base, other) + 0.05) / (qMin(base, other) + 0.05);
            best = qMax(best, ratio);
        }
    }
    return best;
}

} // namespace

class tst_CountryListContrast : public QObject
{
    Q_OBJECT

private slots:
    void highlightedEntryIsReadable_data();
    void highlightedEntryIsReadable();
};

void tst_CountryListContrast::highlightedEntryIsReadable_data()
{
    QTest::addColumn<bool>("preferences");
    QTest::newRow("first-run dialog") << false;
    QTest::newRow("preferences") << true;
}

void tst_CountryListContrast::highlightedEntryIsReadable()
{
    QFETCH(bool, preferences);
    SettingsDialogFixture fixture;
    fixture.SetHelper(SettingsDialogFixture::Helper::NotLoginItem);
    std::unique_ptr<QDialog> dialog;
    if (preferences)
        dialog.reset(new PreferencesDialog(fixture.PrefsPath(), Locales(), {}, 0, true, false, nullptr, false, false, false));
    else
        dialog.reset(new DefaultSettingsDialog(fixture.PrefsPath(), Locales(), nullptr));
    dialog->move(100, 100);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("comboBoxLocales"));
    QVERIFY(combo);
    if (preferences) {
        // The Country list is on a page of the tab widget: bring it up.
        for (QWidget* page = combo->parentWidget(); page; page = page->parentWidget()) {
            if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget() ? page->parentWidget()->parentWidget() : nullptr)) {
                tabs->setCurrentWidget(page);
                break;
            }
        }
    }
    QTRY_VERIFY(combo->isVisible());
    QCOMPARE(combo->count(), 3);
    combo->setCurrentIndex(1);

    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    const QModelIndex current = view->currentIndex();
    QCOMPARE(current.row(), 1);
    // The list as it draws itself for the user.
    const QImage shot = view->viewport()->grab().toImage();
    QVERIFY(!shot.isNull());
    // The row as far as the list shows it.
    const QRect row = view->visualRect(current).intersected(shot.rect());
    QVERIFY2(row.width() > 40 && row.height() > 8, qPrintable(QStringLiteral("row %1,%2 %3x%4 in a list of %5x%6")
                                                                   .arg(row.x()).arg(row.y()).arg(row.width())
                                                                   .arg(row.height()).arg(shot.width()).arg(shot.height())));
    const QString name = preferences ? QStringLiteral("preferences-country-list.png") : QStringLiteral("first-run-country-list.png");
    shot.save(fixture.Path(name));
    if (!qEnvironmentVariableIsEmpty("RD_SCREENSHOT_DIR"))
        shot.save(QDir(qEnvironmentVariable("RD_SCREENSHOT_DIR")).filePath(name));

    QRgb highlight = 0;
    const double highlighted = RowContrast(shot, row, &highlight);
    QVERIFY2(highlighted >= 3.0, qPrintable(QStringLiteral("highlighted row: contrast %1 on %2")
                                                 .arg(highlighted)
                                                 .arg(QColor(highlight).name())));
    // The highlight is visible as a highlight, and the other rows are
    // readable as well.
    QRgb plain = 0;
    const double other = RowContrast(shot, view->visualRect(view->model()->index(0, 0)).intersected(shot.rect()), &plain);
    QVERIFY2(other >= 3.0, qPrintable(QStringLiteral("plain row: contrast %1").arg(other)));
    QVERIFY2(highlight != plain, qPrintable(QColor(highlight).name()));
    combo->hidePopup();
}

QTEST_MAIN(tst_CountryListContrast)
#include "tst_CountryListContrast.moc"
