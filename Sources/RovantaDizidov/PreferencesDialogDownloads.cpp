// The preferences window's DOWNLOADS page: the cache box and the automatic
// downloads, the download folder (typed, browsed, emptied, each behind the
// cache deletion dialog while automatic downloads are on), the Clear Cache
// button of page GENERAL, and the lock while the application is busy.
#include "PreferencesDialog.h"

#include "CacheDeletionDialog.h"
#include "IniFile.h"
#include "Log.h"
#include "PreferencesDialogForm.h"
#include "ProgramNames.h"
#include "SystemConfig.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>

namespace {
const QString kCache = QStringLiteral("Cache");
const QString kDeletionWarning = QStringLiteral("CacheDeletionWarning");

// Also takes names that merely begin with cache-status.xml, such as cache-status.xml.bak, a prefix
// HasCacheFolderFiles does not look for.
bool IsRemovable(const QString& aName)
{
    return SystemConfig::FileIsCacheFile(aName) || aName.startsWith(QLatin1String("cache-status.xml"));
}
} // namespace

// Sets the page's controls for the cache being on or off. The order matters:
// UpdateAutoDownloadsControls is given the schedule box first, and the box's state is read
// afterwards to decide on the times and the inactivity field.
void PreferencesDialog::EnableCacheItems(bool aEnabled)
{
    ui->lineEditCacheFolder->setEnabled(aEnabled);
    ui->pushButtonCacheBrowse->setEnabled(aEnabled);
    ui->pushButtonCacheEmpty->setEnabled(HasCacheFolderFiles());
    UpdateAutoDownloadsControls(ui->checkBoxScheduleAutoDownloads, ui->timeEditStart, ui->timeEditEnd, aEnabled);
    // A ticked box that is itself disabled does not count, so it leaves the times and the
    // inactivity field locked.
    const bool schedule = ui->checkBoxScheduleAutoDownloads->isChecked() && ui->checkBoxScheduleAutoDownloads->isEnabled();
    ui->timeEditStart->setEnabled(schedule);
    ui->timeEditEnd->setEnabled(schedule);
    ui->checkBoxDisableAutoDownload->setEnabled(schedule);
    ui->lineEditInActivity->setEnabled(schedule && ui->checkBoxDisableAutoDownload->isChecked());
}

void PreferencesDialog::onCacheStateChanged(int aState)
{
    EnableCacheItems(aState == Qt::Checked);
}

void PreferencesDialog::onAutoDownloadsScheduleToggled(bool aChecked)
{
    if (aChecked)
        EnableAutodownloadsOptions(true);
    else
        DisplayAutodownloadsCancelWarning();
}

// Asks before switching off while iAutoCaching is set; otherwise the options are disabled without
// a question. Closing the box without Ok counts as Cancel.
void PreferencesDialog::DisplayAutodownloadsCancelWarning()
{
    if (!iAutoCaching) {
        EnableAutodownloadsOptions(false);
        return;
    }
    QMessageBox box(QMessageBox::Warning, ApplicationDisplayName(),
                    tr("Switching off automatic downloads will also stop any download that is currently in progress."),
                    QMessageBox::NoButton, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setObjectName(QStringLiteral("autoDownloadsCancelBox"));
    QPushButton* ok = box.addButton(tr("Ok"), QMessageBox::YesRole);
    QPushButton* cancel = box.addButton(tr("Cancel"), QMessageBox::NoRole);
    box.setDefaultButton(cancel);
    box.exec();
    if (box.clickedButton() == ok) {
        EnableAutodownloadsOptions(false);
        return;
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DisplayAutodownloadsCancelWarning"),
                QStringLiteral("put checkbox back in checked state"));
    // The times and the inactivity field have not been disabled on this path, so ticking the box
    // again restores the earlier state.
    ui->checkBoxScheduleAutoDownloads->setChecked(true);
}

void PreferencesDialog::EnableAutodownloadsOptions(bool aOn)
{
    ui->timeEditStart->setEnabled(aOn);
    ui->timeEditEnd->setEnabled(aOn);
    ui->checkBoxDisableAutoDownload->setEnabled(aOn);
    ui->lineEditInActivity->setEnabled(aOn && ui->checkBoxDisableAutoDownload->isChecked());
}

void PreferencesDialog::onAutoDisableDownloadsStateChanged(int aState)
{
    ui->lineEditInActivity->setEnabled(aState == Qt::Checked);
}

void PreferencesDialog::SetEndTimeMinimum(const QTime& aStartTime)
{
    // Qt raises an end time that lies below the new minimum, so the shown end can change along
    // with the start.
    ui->timeEditEnd->setMinimumTime(MinimumTime(aStartTime));
}

bool PreferencesDialog::HasCacheFolderFiles() const
{
    const QString folder = ui->lineEditCacheFolder->text();
    if (folder.isEmpty())
        return false;
    // Without the Subdirectories flag the search stays in the folder itself, the same reach
    // EmptyCache has. It stops at the first cache file.
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (files.hasNext()) {
        files.next();
        if (SystemConfig::FileIsCacheFile(files.fileName()))
            return true;
    }
    return false;
}

// --- CacheDeletionWarning, straight in the file ------------------------------------------

int PreferencesDialog::ReadCacheDeletionWarning() const
{
    QString value;
    // There are three answers: -1 when the key cannot be read, 1 to show the dialog and 0 to skip
    // it. Callers use the -1 to fall back on their own rule.
    if (!IniFile(iPrefsFileName).GetKeyValue(kCache, kDeletionWarning, value))
        return -1;
    return IniFile::ToBool(value) ? 1 : 0;
}

void PreferencesDialog::StoreCacheDeletionWarning(bool aShowAgain)
{
    // Written to the file at once, since ReadCacheDeletionWarning reads it from there, and to
    // iSettings so that both hold the same value.
    IniFile(iPrefsFileName).SetKeyValue(kCache, kDeletionWarning, IniFile::ToString(aShowAgain));
    iSettings.SetKeyValue(kCache, kDeletionWarning, IniFile::ToString(aShowAgain));
}

// Returns the dialog's result. The choice about showing it again is stored on acceptance; a
// cancelled dialog leaves the stored value as it was.
int PreferencesDialog::RunCacheDeletionDialog(bool aEmptyMode)
{
    auto* dialog = new CacheDeletionDialog(aEmptyMode, this);
    const int result = dialog->ShowAndFixGeometry(geometry());
    if (result == QDialog::Accepted)
        StoreCacheDeletionWarning(dialog->ShowMessageAgain());
    dialog->deleteLater();
    return result;
}

// --- the download folder -------------------------------------------------------------------

void PreferencesDialog::onChangeCacheFolderFinished()
{
    // A line edit reports finished editing on loss of focus too, and the dialog opened below takes
    // the focus, so without iCacheFolderChangeActive this slot could run again inside itself and
    // ask twice. With automatic downloads off, or once iCloseNotified is set, the typed folder
    // stands unasked.
    if (!ui->checkBoxScheduleAutoDownloads->isChecked() || iCacheFolderChangeActive || iCloseNotified)
        return;
    iCacheFolderChangeActive = true;
    const QByteArray function = Log::ClassFunction(this, "onChangeCacheFolderFinished");
    // A missing key (-1) counts as show, so it takes a stored 0 to suppress the question.
    if (ReadCacheDeletionWarning() != 0) {
        // The folder to go back to is fetched from iSettings while none is known, and afterwards
        // follows the accepted choices.
        if (iPreviousCacheFolder.isEmpty())
            iSettings.GetKeyValue(kCache, QStringLiteral("CacheFolder"), iPreviousCacheFolder);
        const QString typed = ui->lineEditCacheFolder->text();
        if (typed.compare(iPreviousCacheFolder, Qt::CaseInsensitive) != 0) {
            if (RunCacheDeletionDialog(false) == QDialog::Accepted) {
                RD_DEBUG_AS(function.constData(), QStringLiteral("setting cache folder to  %1").arg(typed));
                iPreviousCacheFolder = typed;
            } else {
                RD_DEBUG_AS(function.constData(), QStringLiteral("Resetting cache folder to  %1").arg(iPreviousCacheFolder));
                ui->lineEditCacheFolder->setText(QDir::toNativeSeparators(iPreviousCacheFolder));
            }
        }
    }
    iCacheFolderChangeActive = false;
}

void PreferencesDialog::onCacheFolderBrowse()
{
    const QByteArray function = Log::ClassFunction(this, "onCacheFolderBrowse");
    auto* chooser = new QFileDialog(this, QString(), ui->lineEditCacheFolder->text(), QString());
    chooser->setObjectName(QStringLiteral("cacheFolderChooser"));
    chooser->setOption(QFileDialog::DontUseNativeDialog, true);
    chooser->setFileMode(QFileDialog::Directory);
    // Files show up in the list, but Directory mode lets the user choose folders alone.
    chooser->setFilter(QDir::AllDirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    chooser->setWindowFlags(chooser->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    bool wanted = ui->checkBoxScheduleAutoDownloads->isChecked();
    RD_DEBUG_AS(function.constData(), QStringLiteral("should show message %1").arg(wanted ? 1 : 0));
    QString path;
    if (chooser->exec() == QDialog::Accepted && !chooser->selectedFiles().isEmpty())
        path = chooser->selectedFiles().first();
    chooser->deleteLater();
    if (path.isEmpty())
        return;
    // A stored answer replaces the checkbox's: 1 shows the dialog even with the box off, 0 skips
    // it even with the box on, and -1 leaves wanted as it was.
    const int stored = ReadCacheDeletionWarning();
    if (stored >= 0)
        wanted = stored == 1;
    if (wanted) {
        if (RunCacheDeletionDialog(false) != QDialog::Accepted)
            return;
        RD_DEBUG_AS(function.constData(), QStringLiteral("resetting the cache folder after showing message"));
    } else {
        RD_DEBUG_AS(function.constData(), QStringLiteral("caching the cache folder without showing message"));
    }
    ui->lineEditCacheFolder->setText(QDir::toNativeSeparators(path));
    // Has to follow setText, because HasCacheFolderFiles reads the folder from the edit.
    ui->pushButtonCacheEmpty->setEnabled(HasCacheFolderFiles());
}

// Unlike in the browse slot, an unticked schedule box settles the matter here: the cache is
// emptied without reading the stored answer. With the box ticked, a missing answer keeps the
// question and a stored 0 skips it.
void PreferencesDialog::onEmptyCache()
{
    const QByteArray function = Log::ClassFunction(this, "onEmptyCache");
    bool wanted = ui->checkBoxScheduleAutoDownloads->isChecked();
    RD_DEBUG_AS(function.constData(), QStringLiteral("should show message %1").arg(wanted ? 1 : 0));
    if (!wanted) {
        EmptyCache();
        return;
    }
    const int stored = ReadCacheDeletionWarning();
    if (stored >= 0)
        wanted = stored == 1;
    if (!wanted) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("emptying cache without showing message"));
        EmptyCache();
        return;
    }
    if (RunCacheDeletionDialog(true) == QDialog::Accepted) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("emptying cache after showing message"));
        EmptyCache();
    }
}

void PreferencesDialog::EmptyCache()
{
    const QByteArray function = Log::ClassFunction(this, "EmptyCache");
    ui->pushButtonCacheEmpty->setEnabled(false);
    const QString folder = ui->lineEditCacheFolder->text();
    // An empty path would make QDir use the working directory, and matching files there would be
    // deleted.
    if (folder.isEmpty())
        return;
    bool removed = false;
    // Files of the folder itself; subfolders are left alone.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        RD_TRACE_AS(function.constData(), QStringLiteral("file name is %1").arg(entry.fileName()));
        if (!IsRemovable(entry.fileName()))
            continue;
        // A file that cannot be removed is passed over and the rest still go. One success is
        // enough for the signal, which is sent once, after the loop.
        if (QFile::remove(entry.absoluteFilePath())) {
            RD_TRACE_AS(function.constData(), QStringLiteral("removed file name is %1").arg(entry.fileName()));
            removed = true;
        }
    }
    if (removed)
        emit emptyCache();
}

// --- Clear Cache and the busy lock ---------------------------------------------------------------

void PreferencesDialog::onClearCacheButtonClicked()
{
    const QByteArray function = Log::ClassFunction(this, "onClearCacheButtonClicked");
    auto* box = new QMessageBox(QMessageBox::Question, ApplicationDisplayName(),
                                tr("Logging out and closing Rovanta Dizidov. You need to relaunch Rovanta Dizidov to "
                                   "use it again."),
                                QMessageBox::NoButton, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setObjectName(QStringLiteral("clearCacheBox"));
    QPushButton* ok = box->addButton(tr("Ok"), QMessageBox::YesRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::NoRole);
    box->setDefaultButton(cancel);
    box->exec();
    if (box->clickedButton() == ok) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("ok button clicked"));
        // The dialog does none of the work itself; logging out and closing is left to whoever
        // receives the signal.
        emit clearAppCache();
    } else {
        RD_DEBUG_AS(function.constData(), QStringLiteral("cancel button clicked"));
    }
    box->deleteLater();
}

// Disabling a frame blocks the controls inside while Qt keeps their own enabled flags, so they
// come back as EnableCacheItems left them. frameAutoDownload is not among the frames, so the
// schedule stays open to changes while busy. iAutoCaching is kept for
// DisplayAutodownloadsCancelWarning.
void PreferencesDialog::EnableApplicationRestartOptions(bool aBusy, bool aAutoCaching)
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "EnableApplicationRestartOptions"),
                QStringLiteral("application busy - %1 and application state - %2 ").arg(aBusy ? 1 : 0).arg(aAutoCaching ? 1 : 0));
    iApplicationBusy = aBusy;
    iAutoCaching = aAutoCaching;
    ui->tabDizidovions->setEnabled(!aBusy);
    ui->frameCache01->setEnabled(!aBusy);
    ui->frameCacheEmpty->setEnabled(!aBusy);
    ui->frameCacheFolder->setEnabled(!aBusy);
}
