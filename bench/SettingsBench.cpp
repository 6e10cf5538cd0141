// The preferences window against named peers, in the same run. A harness,
// not Google Benchmark:
//
//   xvfb-run -a env QT_QPA_PLATFORM=xcb build/bench/bin/SettingsBench [rounds]
//
// 1. Open time, from construction until the window is shown and exposed:
//    the preferences window (its settings loaded from prefs.ini, the
//    login-item helper run, a stand-in script answering "startupItem" with
//    100, the geometry fixed) against a bare QDialog built from the same
//    form and shown the same way.
// 2. Emptying a download folder of 10,000 cache files with the window's
//    Empty button (until emptyCache) against "rm -rf" of such a folder.
// Prints the median and worst of each side.
#include "BenchSupport.h"

#include "FakeKeychain.h"
#include "PlatformFactory.h"
#include "PreferencesDialog.h"
#include "PreferencesDialogForm.h"
#include "ProxyPasswordStorageMac.h"
#include "SystemConfig.h"
#include "IniFile.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void ShowAndWait(QWidget* aWidget)
{
    aWidget->show();
    while (!aWidget->windowHandle() || !aWidget->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void Report(const char* aName, std::vector<double> aTimes)
{
    std::sort(aTimes.begin(), aTimes.end());
    std::printf("%-44s median %8.2f ms   worst %8.2f ms   (%zu rounds)\n", aName, aTimes[aTimes.size() / 2],
                aTimes.back(), aTimes.size());
}

void MakeCacheFiles(const QString& aFolder, int aCount)
{
    QDir().mkpath(aFolder);
    for (int i = 0; i < aCount; ++i) {
        QFile file(QDir(aFolder).filePath(QStringLiteral("content%1").arg(i)));
        file.open(QIODevice::WriteOnly);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
    QTemporaryDir folder;
    SystemConfig::SetTestPath(folder.path());
    QDir().mkpath(folder.filePath(QStringLiteral("Resources")));
    QFile helper(folder.filePath(QStringLiteral("Resources/VorlixCaretakerLoginMac")));
    helper.open(QIODevice::WriteOnly);
    helper.write("#!/bin/sh\n[ \"$1\" = startupItem ] && exit 100\nexit 0\n");
    helper.close();
    helper.setPermissions(helper.permissions() | QFileDevice::ExeOwner);
    Platform::FakeKeychain keychain;
    Platform::ScopedFactory<Platform::IKeychain> keychainGuard(keychain);
    IProxyPasswordStorage* storage = new ProxyPasswordStorageMac(QStringLiteral("Rovanta Dizidov"));
    const QString cache = folder.filePath(QStringLiteral("Downloads"));
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Cache"), QStringLiteral("CacheFolder"), cache);
    const VersionInfo version{QStringLiteral("1.0.0.0"), QStringLiteral("1.0.0.0"), false, false, false};

    std::vector<double> window;
    std::vector<double> bare;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        {
            PreferencesDialog dialog(SystemConfig::GetPrefsIniPath(), {}, version, 4000, true, false, storage, false,
                                     false, false);
            dialog.ShowDialogAndFixGeometry(QRect());
            ShowAndWait(&dialog);
            window.push_back(clock.nsecsElapsed() / 1e6);
        }
        clock.restart();
        {
            QDialog dialog;
            PreferencesDialogForm form;
            form.setupUi(&dialog);
            ShowAndWait(&dialog);
            bare.push_back(clock.nsecsElapsed() / 1e6);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Report("preferences window open", window);
    Report("bare QDialog, same form, open", bare);

    std::vector<double> empty;
    std::vector<double> rm;
    const int files = 10000;
    for (int i = 0; i < std::max(3, rounds / 3); ++i) {
        MakeCacheFiles(cache, files);
        PreferencesDialog dialog(SystemConfig::GetPrefsIniPath(), {}, version, 4000, true, false, storage, false, false,
                                 false);
        dialog.ShowDialogAndFixGeometry(QRect());
        bool emptied = false;
        QObject::connect(&dialog, &PreferencesDialog::emptyCache, [&emptied] { emptied = true; });
        auto* button = dialog.findChild<QPushButton*>(QStringLiteral("pushButtonCacheEmpty"));
        QElapsedTimer clock;
        clock.start();
        button->click();
        empty.push_back(clock.nsecsElapsed() / 1e6);
        if (!emptied || !QDir(cache).isEmpty()) {
            std::fprintf(stderr, "the folder was not emptied\n");
            return 1;
        }
        MakeCacheFiles(cache, files);
        clock.restart();
        if (!RunProgram(QStringLiteral("rm"), {QStringLiteral("-rf"), cache})) {
            std::fprintf(stderr, "rm failed\n");
            return 1;
        }
        rm.push_back(clock.nsecsElapsed() / 1e6);
    }
    Report("EmptyCache, 10000 files", empty);
    Report("rm -rf, 10000 files", rm);
    storage->Delete();
    SystemConfig::SetTestPath(QString());
    return 0;
}
