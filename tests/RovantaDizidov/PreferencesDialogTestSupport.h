#pragma once
// Opening the preferences window for tests: the window as the main window
// makes it, over the fixture's preferences file, with a proxy password
// storage over the fake keychain (or the real Secret Service when the test
// runs inside one), shown near the middle of the screen.
#include "SettingsDialogFixture.h"

#include "PreferencesDialog.h"
#include "ProxyPasswordStorageMac.h"

#include <QTabBar>
#include <QTabWidget>

#include <memory>

struct PasswordStorageDeleter
{
    void operator()(IProxyPasswordStorage* aStorage) const
    {
        if (aStorage)
            aStorage->Delete();
    }
};
using PasswordStorage = std::unique_ptr<IProxyPasswordStorage, PasswordStorageDeleter>;

inline PasswordStorage MakePasswordStorage()
{
    return PasswordStorage(new ProxyPasswordStorageMac(QStringLiteral("Rovanta Dizidov")));
}

struct PreferencesOptions
{
    bool noInternet = false;
    bool busy = false;
    bool autoCaching = false;
    VersionInfo version{QStringLiteral("1.2.3.4"), QStringLiteral("1.2.3.4"), false, false, false};
    QList<AvailableLocales::LocalePair> locales;
    QAzureStorageRestApi::Limits uploadLimits;
};

inline std::unique_ptr<PreferencesDialog> OpenPreferences(SettingsDialogFixture& aFixture, IProxyPasswordStorage* aStorage,
                                                          const PreferencesOptions& aOptions = PreferencesOptions())
{
    auto dialog = std::make_unique<PreferencesDialog>(aFixture.PrefsPath(), aOptions.locales, aOptions.version, 4000, true,
                                                      aOptions.noInternet, aStorage, false, aOptions.busy,
                                                      aOptions.autoCaching, nullptr, aOptions.uploadLimits);
    dialog->ShowDialogAndFixGeometry(QRect());
    return dialog;
}

template <class T>
T* Find(QWidget* aDialog, const char* aName)
{
    auto* child = aDialog->findChild<T*>(QLatin1String(aName));
    if (!child)
        qWarning("no child %s", aName);
    return child;
}

// Clicks the tab with the given title.
inline void ClickTab(QWidget* aDialog, const QString& aTitle)
{
    auto* tabs = Find<QTabWidget>(aDialog, "tabWidget");
    QTabBar* bar = tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        if (bar->tabText(i) == aTitle) {
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(i).center());
            QCOMPARE(tabs->currentIndex(), i);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no tab ") + aTitle));
}
