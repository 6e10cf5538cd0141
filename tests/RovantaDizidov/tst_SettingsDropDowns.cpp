// Escape in the settings windows as the window system delivers it: the
// press arrives at the settings window or, where the open list holds the
// keyboard, at the list's window; the list closes while the press is
// offered to it, and the release arrives at the settings window. With a
// list open, Escape closes only the list: the window stays open with its
// unsaved change. Without a list, Escape still dismisses the window, and
// does so at the first Escape after a list was closed, however the keys of
// that list's Escape were delivered (its release may reach the list's window
// and never the settings window), round after round.
#include "PreferencesDialogTestSupport.h"

#include "DefaultSettingsDialog.h"
#include "FakeKeychain.h"
#include "PlatformFactory.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSignalSpy>
#include <QWindow>

namespace {
using Fixture = SettingsDialogFixture;

const QList<AvailableLocales::LocalePair> kLocales = {
    AvailableLocales::LocalePair{{QStringLiteral("United Kingdom"), QStringLiteral("English"), {}, {}}, QStringLiteral("en_GB")},
    AvailableLocales::LocalePair{{QStringLiteral("Russia"), QStringLiteral("Russian"), {}, {}}, QStringLiteral("ru_RU")}};

// The key as the window system hands it to the window aWindow is in; the
// application routes it on (to an open pop-up first).
void Key(QWidget* aWindow, QEvent::Type aType)
{
    QWindow* window = aWindow->window()->windowHandle();
    QVERIFY(window);
    if (aType == QEvent::KeyPress)
        QTest::keyPress(window, Qt::Key_Escape);
    else
        QTest::keyRelease(window, Qt::Key_Escape);
}

// The visible drop-downs of the page on show, and the first visible check
// box there (the unsaved change).
QList<QComboBox*> VisibleComboBoxes(QWidget* aDialog)
{
    QList<QComboBox*> boxes;
    for (QComboBox* box : aDialog->findChildren<QComboBox*>()) {
        if (box->isVisible() && box->isEnabled())
            boxes << box;
    }
    return boxes;
}

QCheckBox* VisibleCheckBox(QWidget* aDialog)
{
    for (QCheckBox* box : aDialog->findChildren<QCheckBox*>()) {
        if (box->isVisible() && box->isEnabled())
            return box;
    }
    return nullptr;
}
} // namespace

class tst_SettingsDropDowns : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void escapeClosesOnlyTheList_data();
    void escapeClosesOnlyTheList();
    void nextEscapeClosesTheWindow_data();
    void nextEscapeClosesTheWindow();

private:
    std::unique_ptr<CommonPreferencesDialog> Open(const QString& aWindow);

    Platform::FakeKeychain iKeychain;
    std::unique_ptr<Platform::ScopedFactory<Platform::IKeychain>> iKeychainGuard;
    std::unique_ptr<Fixture> iFixture;
    PasswordStorage iStorage;
};

void tst_SettingsDropDowns::init()
{
    iKeychainGuard = std::make_unique<Platform::ScopedFactory<Platform::IKeychain>>(iKeychain);
    iFixture = std::make_unique<Fixture>();
    iFixture->SetHelper(Fixture::Helper::NotLoginItem);
    iStorage = MakePasswordStorage();
}

void tst_SettingsDropDowns::cleanup()
{
    iStorage.reset();
    iFixture.reset();
    iKeychainGuard.reset();
}

std::unique_ptr<CommonPreferencesDialog> tst_SettingsDropDowns::Open(const QString& aWindow)
{
    if (aWindow == QLatin1String("preferences")) {
        PreferencesOptions options;
        options.locales = kLocales;
        return OpenPreferences(*iFixture, iStorage.get(), options);
    }
    auto dialog = std::make_unique<DefaultSettingsDialog>(iFixture->PrefsPath(), kLocales);
    dialog->ShowDialogAndFixGeometry(QRect());
    return dialog;
}

void tst_SettingsDropDowns::escapeClosesOnlyTheList_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("tab"); // page of the preferences window; -1: no pages
    QTest::addColumn<QString>("comboBox");
    QTest::addColumn<bool>("pressAtList"); // the press arrives at the list's window
    QTest::newRow("preferences, GENERAL, Country") << "preferences" << 0 << "comboBoxLocales" << false;
    QTest::newRow("preferences, Country, press at the list") << "preferences" << 0 << "comboBoxLocales" << true;
    QTest::newRow("first-run settings, Country") << "first-run" << -1 << "comboBoxLocales" << false;
    QTest::newRow("first-run settings, Country, press at the list") << "first-run" << -1 << "comboBoxLocales" << true;
}

void tst_SettingsDropDowns::escapeClosesOnlyTheList()
{
    QFETCH(QString, window);
    QFETCH(int, tab);
    QFETCH(QString, comboBox);
    QFETCH(bool, pressAtList);
    std::unique_ptr<CommonPreferencesDialog> dialog = Open(window);
    if (tab >= 0)
        Find<QTabWidget>(dialog.get(), "tabWidget")->setCurrentIndex(tab);
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QSignalSpy closed(dialog.get(), &RoundDialog::closeDialog);
    QSignalSpy store(dialog.get(), &CommonPreferencesDialog::store);

    // The row names the drop-down the report was about; every other one on
    // the page goes through the same steps.
    const QList<QComboBox*> boxes = VisibleComboBoxes(dialog.get());
    QStringList names;
    for (QComboBox* box : boxes)
        names << box->objectName();
    QVERIFY2(names.contains(comboBox), qPrintable(names.join(QLatin1Char(' '))));

    QCheckBox* change = VisibleCheckBox(dialog.get());
    QVERIFY(change);
    const bool changed = !change->isChecked();
    Fixture::Click(change);
    QCOMPARE(change->isChecked(), changed);

    for (QComboBox* box : boxes) {
        box->setFocus(Qt::OtherFocusReason);
        box->showPopup();
        QTRY_VERIFY(box->view()->isVisible());
        QTRY_VERIFY(QApplication::activePopupWidget());
        Key(pressAtList ? static_cast<QWidget*>(box->view()) : dialog.get(), QEvent::KeyPress);
        QTRY_VERIFY2(!box->view()->isVisible(), qPrintable(box->objectName()));
        Key(dialog.get(), QEvent::KeyRelease);
        QCoreApplication::processEvents();
        QVERIFY2(closed.isEmpty(), qPrintable(box->objectName()));
        QVERIFY(dialog->isVisible());
        QCOMPARE(change->isChecked(), changed);
    }

    // With no list open, Escape dismisses the window as before; nothing is saved.
    const QByteArray before = iFixture->PrefsText();
    Key(dialog.get(), QEvent::KeyPress);
    QCOMPARE(closed.count(), 0); // on the press the window only waits
    Key(dialog.get(), QEvent::KeyRelease);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(store.count(), 0);
    QCOMPARE(iFixture->PrefsText(), before);
}

void tst_SettingsDropDowns::nextEscapeClosesTheWindow_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("preferences") << "preferences";
    QTest::newRow("first-run settings") << "first-run";
}

void tst_SettingsDropDowns::nextEscapeClosesTheWindow()
{
    QFETCH(QString, window);
    // Where the press and the release of the list's Escape arrive: at the
    // list's window or at the settings window.
    enum Delivery { BothAtList, BothAtDialog, PressAtList };
    const QList<Delivery> deliveries{BothAtList, BothAtDialog, PressAtList};
    for (int round = 0; round < 30; ++round) {
        const Delivery delivery = deliveries.at(round % deliveries.size());
        std::unique_ptr<CommonPreferencesDialog> dialog = Open(window);
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QSignalSpy closed(dialog.get(), &RoundDialog::closeDialog);
        QComboBox* box = Find<QComboBox>(dialog.get(), "comboBoxLocales");
        box->setFocus(Qt::OtherFocusReason);
        box->showPopup();
        QTRY_VERIFY(box->view()->isVisible());
        QWindow* list = box->view()->window()->windowHandle();
        QWindow* settings = dialog->windowHandle();
        QVERIFY(list && settings);
        if (delivery == BothAtList)
            QTest::keyClick(list, Qt::Key_Escape);
        else if (delivery == BothAtDialog)
            QTest::keyClick(settings, Qt::Key_Escape);
        else {
            QTest::keyPress(list, Qt::Key_Escape);
            QTest::keyRelease(settings, Qt::Key_Escape);
        }
        QTRY_VERIFY2(!box->view()->isVisible(), qPrintable(QStringLiteral("round %1").arg(round)));
        QCoreApplication::processEvents();
        QVERIFY2(closed.isEmpty(),
                 qPrintable(QStringLiteral("round %1: the list's Escape closed the window").arg(round)));

        QTest::keyClick(settings, Qt::Key_Escape);
        QVERIFY2(closed.count() == 1,
                 qPrintable(QStringLiteral("round %1: the next Escape did not close the window").arg(round)));
    }
}

QTEST_MAIN(tst_SettingsDropDowns)
#include "tst_SettingsDropDowns.moc"
