// The log buttons of the preferences window's GENERAL page: showing the logs
// folder, and uploading the logs with the user's remarks as one zip archive
// to the support's blob storage.
#include "PreferencesDialog.h"

#include "CheckInternetRequest.h"
#include "IniFile.h"
#include "Log.h"
#include "LogsUploadLimit.h"
#include "LogsUploadMessageDialog.h"
#include "LogsUploadProgressDialog.h"
#include "LogsUploadQPlainTextEdit.h"
#include "MakerNames.h"
#include "NetworkAccessManager.h"
#include "PreferencesDialogForm.h"
#include "ProgramNames.h"
#include "QAzureStorageRestApi.h"
#include "SystemConfig.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QtConcurrent>

namespace {
// Shows the logs folder and sends the logs to blob storage, the latter as a chain of slots in
// which one step starts the next. A click passes the checks for key, folder, upload limit and log
// size, then asks for confirmation; Yes writes the remarks and has the archive zipped on a worker
// thread. The end of the zipping starts the upload, and its reply leads either to the success
// label or to an internet check that picks the failure text. The progress dialog, the watcher, the
// reply and the archive size pass between the steps as members.
const QString kEnvironment = QStringLiteral("Environment");
const QString kUploadLimit = QStringLiteral("LogsUploadLimit");
const QString kUploadedTime = QStringLiteral("LogsUploadedTime");
// In bytes, 15 KiB: a Log.txt of 15359 bytes counts as no logs, one of 15360 is enough.
constexpr qint64 kMinimumLogSize = 15360;

QString LogsFolder()
{
    return QDir(SystemConfig::GetUserDataPath()).filePath(QStringLiteral("Logs"));
}

// Keeps a missing key (nullopt) apart from one stored as empty text, a difference that
// LogsUploadLimit gets to see.
std::optional<QString> Stored(const IIniFileBase& aSettings, const QString& aGroup, const QString& aKey)
{
    QString value;
    if (!aSettings.GetKeyValue(aGroup, aKey, value))
        return std::nullopt;
    return value;
}

QString ReadOr(const IIniFileBase& aSettings, const QString& aGroup, const QString& aKey)
{
    return Stored(aSettings, aGroup, aKey).value_or(QString());
}
} // namespace

// The button stays enabled without a key: a click then explains the matter in a box. The tooltip
// is decided once, here, while the click handler asks LogUploadConfigured() again.
void PreferencesDialog::ConnectLogUpload()
{
    connect(ui->pushButtonLogsFolder, &QPushButton::clicked, this, &PreferencesDialog::onLogsFolderButtonClicked);
    connect(ui->pushButtonUploadLogs, &QPushButton::clicked, this, &PreferencesDialog::onUploadLogsButtonClicked);
    if (!LogUploadConfigured())
        ui->pushButtonUploadLogs->setToolTip(tr("Log uploads are not set up on this computer."));
}

QString PreferencesDialog::UploadAccountKey() const
{
    return ReadOr(iSettings, QLatin1String(kUploadGroup), QLatin1String(kUploadKeyName)).trimmed();
}

// Tests the form of the key, not whether the service accepts it: the text must be Base64 for
// exactly 64 bytes, which is 88 characters with padding. An empty key decodes without an error to
// 0 bytes and is turned down by the size.
bool PreferencesDialog::LogUploadConfigured() const
{
    const QByteArray key = UploadAccountKey().toLatin1();
    // Without the abort option Qt skips characters outside the Base64 alphabet, and a damaged key
    // could still come out at 64 bytes.
    const auto decoded = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 64;
}

// Sets the value in two places: in iSettings, so that the next read in this window sees it, and
// directly in the preferences file, so that it holds even when the window is closed without
// saving.
void PreferencesDialog::StoreUploadKey(const QString& aGroup, const QString& aKey, const QString& aValue)
{
    // Only this key goes to the file now; the window's other, unsaved
    // changes stay for its Save button.
    iSettings.SetKeyValue(aGroup, aKey, aValue);
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(aGroup, aKey, aValue);
}

// Detailed logging is switched on before the box opens, so it is stored whether or not the user
// restarts.
void PreferencesDialog::ShowFoldersMissing(const QString& aText)
{
    StoreUploadKey(kEnvironment, QStringLiteral("EnableLimitedLogging_Max"), QStringLiteral("true"));
    QMessageBox box(QMessageBox::Warning, ApplicationDisplayName(), aText, QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("foldersMissingBox"));
    QPushButton* restart = box.addButton(tr("RESTART ROVANTA DIZIDOV"), QMessageBox::YesRole);
    box.setDefaultButton(restart);
    box.exec();
    // Being the box's sole button, it is also what Qt presses for Escape or the close button, so
    // that leads to the restart request too.
    if (box.clickedButton() == restart)
        emit requestRestartApplication();
}

void PreferencesDialog::onLogsFolderButtonClicked()
{
    const QByteArray function = Log::ClassFunction(this, "onLogsFolderButtonClicked");
    RD_DEBUG_AS(function.constData(), QStringLiteral("Open the logs folder"));
    if (!QFileInfo(LogsFolder()).isDir()) {
        ShowFoldersMissing(tr("Oops...! Application folders are missing. Please restart the application to fix."));
        return;
    }
    QString folder = ReadOr(iSettings, kEnvironment, QStringLiteral("LogsFolder"));
    if (folder.isEmpty())
        folder = LogsFolder();
    // The folder goes to the file manager as one argument, never as a script
    // or shell text; the file manager may stay running, so nothing waits.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // A true result means the opener was started, not that a folder window appeared.
    if (opener.isEmpty() || !QProcess::startDetached(opener, {folder}))
        RD_WARNING_AS(function.constData(), QStringLiteral("Could not show the logs folder %1").arg(folder));
}

// A check that fails shows its own box and ends the click. Until they have all passed nothing is
// zipped or sent; what may be stored on the way is the logging key from ShowFoldersMissing or the
// counter set back to 0.
void PreferencesDialog::onUploadLogsButtonClicked()
{
    const QByteArray function = Log::ClassFunction(this, "onUploadLogsButtonClicked");
    RD_TRACE_AS(function.constData(), QStringLiteral("Enter."));
    if (!LogUploadConfigured()) {
        RD_WARNING_AS(function.constData(), QStringLiteral("No storage account key is configured for log uploads"));
        QMessageBox box(QMessageBox::Information, ApplicationDisplayName(),
                        tr("Log uploads are not set up on this computer."), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("uploadsNotSetUpBox"));
        box.exec();
        return;
    }
    const QString detailedLogging = ReadOr(iSettings, kEnvironment, QStringLiteral("EnableLimitedLogging_Max"));
    if (!QFileInfo(LogsFolder()).isDir()) {
        ShowFoldersMissing(tr("Oops...! Application folders are missing. Please restart the application to fix. "
                              "\nTry reproduce the problem and then upload logs."));
        return;
    }

    const LogsUploadLimit::Verdict limit = LogsUploadLimit::Check(
        Stored(iSettings, kEnvironment, kUploadLimit), Stored(iSettings, kEnvironment, kUploadedTime),
        QDateTime::currentDateTime());
    if (limit.elapsed >= 0)
        RD_DEBUG_AS(function.constData(), QStringLiteral("The time difference is %1").arg(limit.elapsed));
    if (limit.decision == LogsUploadLimit::Decision::Refuse) {
        QMessageBox box(QMessageBox::Warning, ApplicationDisplayName(),
                        tr("Thanks! You have already uploaded the logs 5 times today. You can again upload only after "
                           "24 hours."),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("uploadLimitBox"));
        box.exec();
        return;
    }
    // Stored before the upload begins, because onUploadFinished reads the counter back and has
    // NextCount work from it: without the reset it would go on from the old count.
    if (limit.decision == LogsUploadLimit::Decision::ResetAndGo)
        StoreUploadKey(kEnvironment, kUploadLimit, QStringLiteral("0"));

    const QFileInfo log(QDir(LogsFolder()).filePath(QStringLiteral("Log.txt")));
    const qint64 size = log.isFile() ? log.size() : 0;
    // Both are needed: a Log.txt of 20000 bytes is still refused while detailed logging is stored
    // as off. A missing file has size 0 and fails the minimum.
    if (size < kMinimumLogSize || !IniFile::ToBool(detailedLogging)) {
        RD_TRACE_AS(function.constData(), QStringLiteral("No Logs Generated"));
        // detailedLogging is the stored value, the checkbox the one on screen. Ticked but stored
        // as off means the user has not saved yet, so the text asks for that step first.
        const bool unsaved = ui->checkBoxEnableLogging_Max->isChecked() && !IniFile::ToBool(detailedLogging);
        QMessageBox box(QMessageBox::Information, ApplicationDisplayName(),
                        unsaved ? tr("Click on Save settings. Try reproduce the problem and then upload logs.")
                                : tr("You have no logs to upload or logs not enabled. Please enable the detailed logs "
                                     "and save the Settings. \nTry reproduce the problem and then upload logs."),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("noLogsBox"));
        box.exec();
        return;
    }

    iLogsUploadMessageDialog = new LogsUploadMessageDialog(this);
    QDialogButtonBox* buttons = iLogsUploadMessageDialog->Ui().LogsUploadConfirmboxes;
    connect(buttons->button(QDialogButtonBox::Yes), &QPushButton::clicked, this,
            &PreferencesDialog::onLogsUploadLogsYes_clicked);
    connect(buttons->button(QDialogButtonBox::No), &QPushButton::clicked, this,
            &PreferencesDialog::onLogsUploadLogsNo_clicked);
    // A guarded copy, because the No slot deletes the dialog while exec() is still running; it
    // then reads null, and the code after exec() does not touch a deleted object.
    const QPointer<LogsUploadMessageDialog> confirmation = iLogsUploadMessageDialog;
    confirmation->exec();
    // Escape or the window's close button only hid it.
    if (confirmation)
        confirmation->deleteLater();
}

void PreferencesDialog::onLogsUploadLogsNo_clicked()
{
    delete iLogsUploadMessageDialog.data();
}

void PreferencesDialog::onLogsUploadLogsYes_clicked()
{
    const QByteArray function = Log::ClassFunction(this, "onLogsUploadLogsYes_clicked");
    RD_TRACE_AS(function.constData(), QStringLiteral("Enter."));
    if (!iLogsUploadMessageDialog)
        return;
    // Ends the confirmation's modal run once this slot has returned to it.
    iLogsUploadMessageDialog->deleteLater();
    // The dialog is still intact here, since deleteLater() takes effect only back in the event
    // loop.
    const QString remarks = iLogsUploadMessageDialog->Ui().LogsUploadComments->toPlainText();
    const QString remarksFile = QDir(LogsFolder()).filePath(QStringLiteral("Remarks.txt"));
    // Remarks belong to their own attempt: none left from another goes along.
    if (remarks.isEmpty()) {
        QFile::remove(remarksFile);
    } else {
        QFile file(remarksFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(remarks.toUtf8());
            file.flush();
            file.close();
        }
    }

    iLogsUploadProgressDialog = new LogsUploadProgressDialog(this);
    // open() returns at once, and the window modality keeps the preferences window, upload button
    // included, from taking clicks while the zipping and the upload go on behind it.
    iLogsUploadProgressDialog->setWindowModality(Qt::WindowModal);
    iLogsUploadProgressDialog->open();
    CompressFiles();
}

void PreferencesDialog::CompressFiles()
{
    // Zipping hundreds of megabytes takes seconds: on a worker thread, with
    // everything it needs handed over as values.
    const QString userData = SystemConfig::GetUserDataPath();
    const QString muid = ReadOr(iSettings, QStringLiteral("LastDizidovedDevice"), QStringLiteral("MUID"));
    const QDateTime now = QDateTime::currentDateTime();
    iArchiveWatcher = new QFutureWatcher<LogsArchive::Result>(this);
    // Connected before setFuture(), so that the signal cannot be missed when the work ends
    // quickly.
    connect(iArchiveWatcher, &QFutureWatcher<LogsArchive::Result>::finished, this, &PreferencesDialog::onFilesCompressed);
    // The lambda copies three values and does not capture this, so the worker thread is given
    // neither the window nor iSettings.
    iArchiveWatcher->setFuture(QtConcurrent::run([userData, muid, now] { return LogsArchive::Make(userData, muid, now); }));
}

void PreferencesDialog::onFilesCompressed()
{
    const QByteArray function = Log::ClassFunction(this, "CompressFiles");
    QFutureWatcher<LogsArchive::Result>* watcher = iArchiveWatcher;
    iArchiveWatcher = nullptr;
    if (!watcher)
        return;
    const LogsArchive::Result archive = watcher->result();
    watcher->deleteLater();
    // Remarks belong to this attempt only.
    QFile::remove(QDir(LogsFolder()).filePath(QStringLiteral("Remarks.txt")));
    if (!archive.written) {
        RD_WARNING_AS(function.constData(), QStringLiteral("Files are not Compressed"));
        CloseUploadProgress();
        ShowUploadFailed(false);
        return;
    }
    RD_DEBUG_AS(function.constData(), QStringLiteral("Files are Compressed"));
    StartUpload(archive);
}

void PreferencesDialog::StartUpload(const LogsArchive::Result& aArchive)
{
    const QString feed = ReadOr(iSettings, QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"));
    // The container follows from the configuration feed: an address that contains the production
    // host selects the live one, and any other, an empty setting included, the test one.
    const QString container = feed.contains(QLatin1String(RVL_GLOBALS::gProductionServiceHost))
                                  ? QStringLiteral("caretakerapp-logs")
                                  : QStringLiteral("caretakerapp-test-logs");
    iAzureStorageRestApi = new QAzureStorageRestApi(
        QLatin1String(kStorageAccount), UploadAccountKey(), container, this,
        ReadOr(iSettings, QLatin1String(kUploadGroup), QLatin1String(kUploadEndpointName)).trimmed(), iUploadLimits);
    iUploadSize = QFileInfo(aArchive.zipPath).size();
    iLogsUploadReply = iAzureStorageRestApi->UploadFile(aArchive.zipPath, aArchive.zipName, QStringLiteral("BlockBlob"));
    // Without a reply there will be no finished signal, so the dialog has to be closed here or it
    // would stay up.
    if (!iLogsUploadReply) {
        CloseUploadProgress();
        ShowUploadFailed(false);
        return;
    }
    connect(iLogsUploadReply.data(), &QNetworkReply::uploadProgress, this, &PreferencesDialog::onUploadProgress);
    connect(iLogsUploadReply.data(), &QNetworkReply::finished, this, &PreferencesDialog::onUploadFinished);
}

void PreferencesDialog::onUploadProgress(qint64 aBytesSent, qint64 aBytesTotal)
{
    const QByteArray function = Log::ClassFunction(this, "onUploadProgress");
    RD_TRACE_AS(function.constData(), QStringLiteral("Enter."));
    RD_TRACE_AS(function.constData(), QStringLiteral("aBytesSent,aBytesTotal= %1, %2").arg(aBytesSent).arg(aBytesTotal));
    // The reply's total grows with what was sent: the archive's size is the
    // whole. The last report (all sent) is left out: the bar never shows 100
    // before the service has answered.
    const qint64 total = iUploadSize > 0 ? iUploadSize : aBytesTotal;
    if (aBytesSent != total && iLogsUploadProgressDialog)
        iLogsUploadProgressDialog->SetProgress(aBytesSent, total);
}

void PreferencesDialog::onUploadFinished()
{
    const QByteArray function = Log::ClassFunction(this, "onUploadFinished");
    RD_TRACE_AS(function.constData(), QStringLiteral("Enter."));
    QNetworkReply* reply = iLogsUploadReply.data();
    // The member is cleared at the start; the local pointer stays valid to the end of the slot
    // although deleteLater() is called midway.
    iLogsUploadReply.clear();
    if (!reply)
        return;
    const QNetworkReply::NetworkError error = reply->error();
    // Without an HTTP answer, after a lost connection for instance, the attribute is empty and the
    // status becomes 0, which is not 201 either.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    RD_DEBUG_AS(function.constData(), QStringLiteral("Server Status code is %1").arg(status));
    const QString url = reply->url().adjusted(QUrl::RemoveFilename | QUrl::RemoveQuery).toString();
    reply->deleteLater();
    CloseUploadProgress();

    // Put Blob answers 201 when it stored the blob; anything else, a
    // redirect or another 2xx without an error included, stored nothing.
    if (error != QNetworkReply::NoError || status != 201) {
        RD_WARNING_AS(function.constData(), QStringLiteral("The error occured during upload is %1").arg(int(error)));
        RD_WARNING_AS(function.constData(),
                      QStringLiteral("The reason for failure is %1")
                          .arg(error != QNetworkReply::NoError
                                   ? reply->errorString()
                                   : QStringLiteral("the service answered %1, not 201 Created").arg(status)));
        RD_WARNING_AS(function.constData(),
                      QStringLiteral("Error while uploading to %1 is %2 ")
                          .arg(url, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        // Whatever the failure, the message waits for this check: onInternetCheckDone picks the
        // text and deletes the request object.
        auto* test = new CheckInternetRequest(false, this);
        connect(test, &CheckInternetRequest::internetDizidovion, this, &PreferencesDialog::onInternetCheckDone);
        test->TestDizidovion(iNetworkAccessManager, false);
        return;
    }

    RD_DEBUG_AS(function.constData(), QStringLiteral("No error, File uploaded to %1").arg(url));
    SetDizidovionMarker(ui->frameLogMarker, true);
    const QString now = LogsUploadLimit::FormatTime(QDateTime::currentDateTime());
    ui->labelUploadLogs->setText(tr("<font color='green'>Uploaded on %2</font>").replace(QStringLiteral("%2"), now));
    ui->labelUploadLogs->show();
    ui->pushButtonUploadLogs->setEnabled(false);
    // Count and time are stored after a 201 alone, so a failed attempt does not use up the
    // allowance. The time goes through LogsUploadLimit::FormatTime because it is handed back to
    // LogsUploadLimit::Check on a later click.
    const int count = LogsUploadLimit::NextCount(Stored(iSettings, kEnvironment, kUploadLimit));
    StoreUploadKey(kEnvironment, kUploadLimit, QString::number(count));
    StoreUploadKey(kEnvironment, kUploadedTime, now);
}

void PreferencesDialog::onInternetCheckDone(bool aIsDizidoved)
{
    const QByteArray function = Log::ClassFunction(this, "onInternetCheckDone");
    RD_TRACE_AS(function.constData(), QStringLiteral("Enter."));
    if (QObject* test = sender())
        test->deleteLater();
    if (!aIsDizidoved)
        RD_DEBUG_AS(function.constData(), QStringLiteral("No Internet connection"));
    ShowUploadFailed(!aIsDizidoved);
}

// Only the case without internet disables the button; otherwise its state is left alone.
void PreferencesDialog::ShowUploadFailed(bool aNoInternet)
{
    SetDizidovionMarker(ui->frameLogMarker, false);
    if (aNoInternet) {
        ui->pushButtonUploadLogs->setEnabled(false);
        ui->labelUploadLogs->setText(tr("<font color='red'>Please check your internet connection.</font>"));
    } else {
        // The user may try again.
        ui->labelUploadLogs->setText(tr("<font color='red'>The logs could not be uploaded. Please try again later.</font>"));
    }
    ui->labelUploadLogs->show();
}

// Does nothing when there is no dialog. Clearing the pointer makes a late progress report skip the
// bar instead of reaching a dialog due for deletion.
void PreferencesDialog::CloseUploadProgress()
{
    if (!iLogsUploadProgressDialog)
        return;
    iLogsUploadProgressDialog->hide();
    iLogsUploadProgressDialog->deleteLater();
    iLogsUploadProgressDialog.clear();
}
