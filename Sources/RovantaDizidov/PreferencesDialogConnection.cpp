// The preferences window's DIZIDOVIONS page: the proxy method, the
// connection test through the edited settings, and the credentials it offers.
#include "PreferencesDialog.h"

#include "AvailableLocales.h"
#include "CheckInternetRequest.h"
#include "Log.h"
#include "NetworkAccessManager.h"
#include "PreferencesDialogForm.h"
#include "ProgramNames.h"

#include <QApplication>
#include <QAuthenticator>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace {
void SetFieldsVisible(std::initializer_list<QWidget*> aFields, bool aVisible)
{
    for (QWidget* field : aFields)
        field->setVisible(aVisible);
}
} // namespace

void PreferencesDialog::onDirect(bool aChecked)
{
    // The chain's method changes in ReadProxyControls, not on the click, so choosing the method it
    // already holds does not by itself drop a verification.
    if (aChecked && iProxyChain.Method() != ProxyChain::kDirect)
        onRetest();
    // This also runs for an uncheck, as in the other two radio slots, so the slot that runs last
    // decides which fields show. Hiding leaves the typed text in place.
    SetFieldsVisible({ui->labelProxy, ui->lineEditHostname, ui->labelPort, ui->lineEditPort, ui->labelUsername,
                      ui->lineUsernameEdit, ui->labelPassword, ui->linePasswordEdit},
                     false);
}

void PreferencesDialog::onSystemSettings(bool aChecked)
{
    if (aChecked && iProxyChain.Method() != ProxyChain::kAutoDetect)
        onRetest();
    // System proxies bring their own host and port but may still ask for a login, so the
    // credential fields stay while the address fields go.
    SetFieldsVisible({ui->labelProxy, ui->lineEditHostname, ui->labelPort, ui->lineEditPort}, false);
    SetFieldsVisible({ui->labelUsername, ui->lineUsernameEdit, ui->labelPassword, ui->linePasswordEdit}, true);
    ui->lineUsernameEdit->setEnabled(aChecked);
    ui->linePasswordEdit->setEnabled(aChecked);
}

void PreferencesDialog::onManual(bool aChecked)
{
    if (aChecked && iProxyChain.Method() != ProxyChain::kManual)
        onRetest();
    SetFieldsVisible({ui->labelProxy, ui->lineEditHostname, ui->labelPort, ui->lineEditPort, ui->labelUsername,
                      ui->lineUsernameEdit, ui->labelPassword, ui->linePasswordEdit},
                     true);
    for (QLineEdit* edit : {ui->lineEditHostname, ui->lineEditPort, ui->lineUsernameEdit, ui->linePasswordEdit})
        edit->setEnabled(aChecked);
}

// Puts the page back to untested: the store button will test again before saving, and a login
// taken over from an earlier test is dropped from iProxyChain. The text in the line edits is not
// touched.
void PreferencesDialog::onRetest()
{
    iDizidovionVerified = false;
    ui->pushButtonStore->setText(tr("Verify connection and save settings"));
    ui->pushButtonTest->setEnabled(true);
    ui->frameMarker->hide();
    iCredentialsSupplied = false;
    iProxyChain.SetProxyRequiresPassword(false);
    iProxyChain.SetUsername(QString());
    iProxyChain.SetPassword(QString());
}

// Saves at once when a test has passed; otherwise the click starts a test, and onTestDone saves if
// it succeeds. The result arrives later, so iSaveAfterTest carries the wish across.
void PreferencesDialog::onSaveSettings()
{
    const QByteArray function = Log::ClassFunction(this, "onSaveSettings");
    if (iDizidovionVerified) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("saving settings"));
        SaveSettings();
        return;
    }
    RD_DEBUG_AS(function.constData(), QStringLiteral("Testing the connection before save"));
    iSaveAfterTest = true;
    ui->pushButtonStore->setEnabled(false);
    StartDizidovionTest();
}

void PreferencesDialog::onTest()
{
    iSaveAfterTest = false;
    StartDizidovionTest();
}

// Builds a fresh NetworkAccessManager for the edited proxy, drops the previous manager and
// request, and starts a CheckInternetRequest whose answer arrives in onTestDone. Manual settings
// without a usable host and port fail here without a request.
void PreferencesDialog::StartDizidovionTest()
{
    setCursor(Qt::WaitCursor);
    ui->pushButtonTest->setEnabled(false);
    ui->frameMarker->hide();
    ReadProxyControls();
    // The test starts without a stored login, so a proxy that wants one has to ask through
    // onProxyAuthenticationRequired. That is how onTestDone learns whether a password is needed.
    iProxyChain.SetPassword(QString());
    iProxyChain.SetUsername(QString());

    if (iNetworkAccessManager) {
        // Disconnecting first keeps late signals of the old manager out of this dialog;
        // deleteLater lets it finish an event it may still be handling.
        iNetworkAccessManager->disconnect(this);
        iNetworkAccessManager->deleteLater();
        iNetworkAccessManager = nullptr;
    }
    iNetworkAccessManager = new NetworkAccessManager(this);
    ConnectNetworkAccessManager();
    iNetworkAccessManager->SetChainedProxy(iProxyChain);
    iProxyUnsaved = true;
    iAvailableLocales->ResetAccessManager(iNetworkAccessManager);

    // An earlier test still running is given up before its manager goes:
    // its result would not be this test's.
    if (iTestRequest) {
        iTestRequest->disconnect(this);
        iTestRequest->Abort();
        iTestRequest->deleteLater();
        iTestRequest = nullptr;
    }
    const int port = iProxyChain.Port();
    const bool manual = iProxyChain.Method() == ProxyChain::kManual;
    // The address check concerns manual settings: host "proxy" with port 8080 goes on, while an
    // empty host, port 0 or port 70000 falls through to the error below.
    if (!manual || (!iProxyChain.Hostname().isEmpty() && port > 0 && port <= 65535)) {
        iTestRequest = new CheckInternetRequest(false, this);
        connect(iTestRequest, &CheckInternetRequest::internetDizidovion, this, &PreferencesDialog::onTestDone);
        iTestRequest->TestDizidovion(iNetworkAccessManager, false);
        return;
    }
    iDizidovionVerified = false;
    SetDizidovionMarker(ui->frameMarker, false);
    ShowVerifyError();
    if (iSaveAfterTest) {
        ui->pushButtonStore->setEnabled(true);
        iSaveAfterTest = false;
    }
    ui->pushButtonStore->setText(tr("Verify connection and save settings"));
    ui->pushButtonTest->setEnabled(true);
    unsetCursor();
}

void PreferencesDialog::ReadProxyControls()
{
    QString host = ui->lineEditHostname->text();
    bool ok = false;
    // Text that is not a whole decimal number, such as "80a" or an empty field, becomes port 0,
    // which StartDizidovionTest rejects for the manual method.
    int port = ui->lineEditPort->text().toInt(&ok, 10);
    if (!ok)
        port = 0;
    if (ui->radioButtonDirect->isChecked()) {
        iProxyChain.SetMethod(ProxyChain::kDirect);
        host.clear();
        port = 0;
    } else if (ui->radioButtonManual->isChecked()) {
        iProxyChain.SetMethod(ProxyChain::kManual);
    } else if (ui->radioButtonSystemSettings->isChecked()) {
        iProxyChain.SetMethod(ProxyChain::kAutoDetect);
    }
    iProxyChain.SetHostname(host);
    iProxyChain.SetPort(port);
}

// Decides whether a proxy asking for a login is one the settings name. Host names are compared
// without case and the port must match too, so "Proxy" on 8080 matches "proxy" on 8080 but not on
// 3128.
bool PreferencesDialog::IsConfiguredProxy(const QNetworkProxy& aProxy) const
{
    switch (iProxyChain.Method()) {
    case ProxyChain::kManual:
    case ProxyChain::kAutomatic:
        return aProxy.port() == iProxyChain.Port()
               && aProxy.hostName().compare(iProxyChain.Hostname(), Qt::CaseInsensitive) == 0;
    case ProxyChain::kAutoDetect: {
        // The proxies the system's configuration names for the test's site.
        const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(NetworkAccessManager::PublicSiteUrl()));
        for (const QNetworkProxy& proxy : proxies) {
            if (proxy.type() != QNetworkProxy::NoProxy && proxy.port() == aProxy.port()
                && proxy.hostName().compare(aProxy.hostName(), Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void PreferencesDialog::onProxyAuthenticationRequired(const QNetworkProxy& aProxy, QAuthenticator* aAuthenticator)
{
    // The typed credentials go to the configured proxy only.
    if (!IsConfiguredProxy(aProxy)) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onProxyAuthenticationRequired"),
                    QStringLiteral("proxy %1:%2 is not the configured one; no credentials")
                        .arg(aProxy.hostName())
                        .arg(aProxy.port()));
        return;
    }
    FillAuthenticator(aAuthenticator);
}

void PreferencesDialog::onAuthenticationRequired(QNetworkReply* aReply, QAuthenticator* aAuthenticator)
{
    Q_UNUSED(aReply)
    Q_UNUSED(aAuthenticator)
    // A site asking for a login has been reached: its 401 answers the test.
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onAuthenticationRequired"),
                QStringLiteral("a server asked for credentials; the proxy credentials are not given to it"));
}

void PreferencesDialog::FillAuthenticator(QAuthenticator* aAuthenticator)
{
    // The login is offered once until onTestDone or onRetest clears the flag. A second request
    // usually means the proxy refused it, and leaving the authenticator untouched lets Qt end the
    // request with an error instead of repeating the same login.
    if (iCredentialsSupplied || !aAuthenticator)
        return;
    iCredentialsSupplied = true;
    aAuthenticator->setPassword(ui->linePasswordEdit->text());
    aAuthenticator->setUser(ui->lineUsernameEdit->text());
}

// Takes the result of the running test: sets the marker and buttons, keeps or drops the proxy
// login, and saves if onSaveSettings asked for it. The request is found through sender(), so a
// direct call, which has no sender, is ignored.
void PreferencesDialog::onTestDone(bool aIsDizidoved)
{
    auto* request = qobject_cast<CheckInternetRequest*>(sender());
    if (request)
        request->deleteLater();
    if (!request || request != iTestRequest) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onTestDone"), QStringLiteral("result of an earlier test ignored"));
        return;
    }
    // The request is already due for deletion, so the pointer must not outlive this call.
    iTestRequest = nullptr;
    iDizidovionVerified = aIsDizidoved;
    SetDizidovionMarker(ui->frameMarker, aIsDizidoved);
    if (aIsDizidoved)
        ui->pushButtonStore->setText(tr("Save settings"));
    else
        ShowVerifyError();
    if (iProxyChain.Method() == ProxyChain::kAutoDetect)
        NetworkAccessManager::ResetSystemConigurationSettings();
    ui->pushButtonTest->setEnabled(!aIsDizidoved);
    ui->pushButtonTest->setFocus();
    // A login counts as needed when the proxy asked for it and the test then passed. After a
    // failure, or when no login was asked for, the chain holds none.
    if (iCredentialsSupplied && aIsDizidoved) {
        iProxyChain.SetProxyRequiresPassword(true);
        iProxyChain.SetUsername(ui->lineUsernameEdit->text());
        iProxyChain.SetPassword(ui->linePasswordEdit->text());
    } else {
        iProxyChain.SetProxyRequiresPassword(false);
        iProxyChain.SetUsername(QString());
        iProxyChain.SetPassword(QString());
    }
    iCredentialsSupplied = false;
    unsetCursor();
    if (iSaveAfterTest) {
        if (aIsDizidoved)
            SaveSettings();
        else
            ui->pushButtonStore->setEnabled(true);
    }
}

// Names the cause for manual settings, checking the host before the port, so an empty host with
// port 0 is reported as a missing hostname. With both in order, or with another method, the
// general text stands.
void PreferencesDialog::ShowVerifyError()
{
    QString text = tr("Rovanta Dizidov cannot verify the internet connection. Please check your settings.");
    if (iProxyChain.Method() == ProxyChain::kManual) {
        if (iProxyChain.Hostname().isEmpty())
            text = tr("Rovanta Dizidov cannot verify the internet connection, reason hostname cannot be empty. Please "
                      "check your settings.");
        else if (iProxyChain.Port() < 1)
            text = tr("Rovanta Dizidov cannot verify the internet connection, reason port cannot be 0. Please check "
                      "your settings.");
        else if (iProxyChain.Port() > 65535)
            text = tr("Rovanta Dizidov cannot verify the internet connection, reason port cannot be above 65535. Please "
                      "check your settings.");
    }
    auto* box = new QMessageBox(QMessageBox::Warning, ApplicationDisplayName(), text, QMessageBox::NoButton, this,
                                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setObjectName(QStringLiteral("verifyErrorBox"));
    QPushButton* ok = box->addButton(tr("Ok"), QMessageBox::YesRole);
    box->setDefaultButton(ok);
    box->exec();
    if (box->clickedButton() == ok) {
        // The tab widget is reached by the object names PreferencesDialogForm::setupUi gives:
        // verticalFrame is a direct child of the dialog, with frameBottom and tabWidget below it.
        // If a name changes, the lookup gives null and the page is not switched.
        auto* frame = findChild<QFrame*>(QStringLiteral("verticalFrame"), Qt::FindDirectChildrenOnly);
        auto* bottom = frame ? frame->findChild<QFrame*>(QStringLiteral("frameBottom")) : nullptr;
        auto* tabs = bottom ? bottom->findChild<QTabWidget*>(QStringLiteral("tabWidget")) : nullptr;
        // Index 1 is the DIZIDOVIONS page, the second one setupUi adds.
        if (tabs)
            tabs->setCurrentIndex(1);
    }
    box->deleteLater();
}

void PreferencesDialog::SetDizidovionMarker(QFrame* aFrame, bool aConnected)
{
    aFrame->setStyleSheet(QStringLiteral("QFrame {border-width: 0px;border-image: none;background-image: url(%1);"
                                         "background-position: center;background-repeat: no-repeat;}")
                              .arg(aConnected ? QStringLiteral(":/images/Icon_device_connected.png")
                                              : QStringLiteral(":/images/Icon_device_disconnected.png")));
    aFrame->show();
}

// Acts on the loss of the connection alone: false returns at once and does not undo the disabled
// upload button or the red text.
void PreferencesDialog::SetNoInternetState(bool aNoInternet)
{
    if (!aNoInternet)
        return;
    ui->pushButtonTest->setEnabled(true);
    ui->pushButtonUploadLogs->setEnabled(false);
    ui->frameLogMarker->hide();
    ui->labelUploadLogs->setText(tr("<font color='red'>Please check your internet connection.</font>"));
    ui->labelUploadLogs->show();
}
