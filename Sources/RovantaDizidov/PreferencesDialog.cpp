#include "PreferencesDialog.h"

#include "Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

PreferencesDialog::PreferencesDialog(const QString& aPreferencesFile,
                                     const QList<AvailableLocales::LocalePair>& aLocales,
                                     const VersionInformation& aVersion, quint16 aBrowserChannelPort, bool aKept,
                                     bool aNoInternet, IProxyPasswordStorage* aProxyPasswordStorage, bool aMovable,
                                     bool aApplicationBusy, bool aAutoCaching, QWidget* aParent)
    : CommonPreferencesDialog(false, false, aMovable, aParent)
    , iPreferencesFile(aPreferencesFile)
    , iLocales(aLocales)
    , iVersion(aVersion)
    , iPort(aBrowserChannelPort)
    , iKept(aKept)
    , iNoInternet(aNoInternet)
    , iProxyPasswordStorage(aProxyPasswordStorage)
{
    setObjectName(QStringLiteral("PreferencesDialog"));
    setWindowTitle(tr("Settings"));

    iTabs = new QTabWidget(this);
    auto* general = new QWidget(iTabs);
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(new QLabel(tr("Current version: %1").arg(aVersion.currentVersion), general));
    generalLayout->addWidget(new QLabel(tr("Latest version: %1").arg(aVersion.latestVersion), general));
    if (aVersion.updateAvailable)
        generalLayout->addWidget(new QLabel(aVersion.betaUpdate ? tr("A beta update is available.")
                                                                 : tr("An update is available."),
                                            general));
    generalLayout->addStretch();
    iTabs->addTab(general, tr("General"));

    iConnectionsTab = new QWidget(iTabs);
    auto* connectionsLayout = new QVBoxLayout(iConnectionsTab);
    iNoInternetLabel = new QLabel(tr("Please check your internet connection."), iConnectionsTab);
    iNoInternetLabel->setTextFormat(Qt::PlainText);
    iNoInternetLabel->setStyleSheet(QStringLiteral("color: red;"));
    connectionsLayout->addWidget(iNoInternetLabel);
    auto* buttons = new QHBoxLayout;
    iTestButton = new QPushButton(tr("Test"), iConnectionsTab);
    iUploadLogsButton = new QPushButton(tr("Upload Logs"), iConnectionsTab);
    buttons->addWidget(iTestButton);
    buttons->addWidget(iUploadLogsButton);
    connectionsLayout->addLayout(buttons);
    connectionsLayout->addStretch();
    iTabs->addTab(iConnectionsTab, tr("Connections"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(iTabs);
    resize(420, 300);

    EnableApplicationRestartOptions(aApplicationBusy, aAutoCaching);
    SetNoInternetState(aNoInternet);
    if (aNoInternet)
        iTabs->setCurrentIndex(1);
}

void PreferencesDialog::EnableApplicationRestartOptions(bool aBusy, bool aAutoCaching)
{
    iBusy = aBusy;
    iAutoCaching = aAutoCaching;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "EnableApplicationRestartOptions"),
                QStringLiteral("application busy - %1 and application state - %2 ").arg(aBusy ? 1 : 0).arg(aAutoCaching ? 1 : 0));
    if (iConnectionsTab)
        iConnectionsTab->setEnabled(!aBusy);
}

void PreferencesDialog::SetNoInternetState(bool aNoInternet)
{
    iNoInternet = aNoInternet;
    if (!iTestButton)
        return;
    iTestButton->setEnabled(aNoInternet);
    iUploadLogsButton->setEnabled(!aNoInternet);
    iNoInternetLabel->setVisible(aNoInternet);
}
