#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QString>
#include <QUrl>

// What the service clients may fetch and where they may write it. The
// addresses and file names come from the configuration feed and the
// services, so they are checked before use:
// - only http and https URLs with a host are requested (no file:, qrc:, ...);
// - a downloaded file gets a plain name only (not empty, not "." or "..",
//   without "/", "\" or NUL), and never one of the program's own files in
//   the user data folder (prefs.ini, Configuration.xml, appdata.bin, the
//   log file and the Logs, Updates and cache folders), compared without
//   regard to case.
class VORLIXCARETAKERCORE_EXPORT DownloadPolicy
{
public:
    static bool IsFetchable(const QUrl& aUrl);
    static bool IsPlainName(const QString& aName);
    // True when aName may be written in aFolder; otherwise aWhy (when given)
    // says why not.
    static bool MayWrite(const QString& aFolder, const QString& aName, QString* aWhy = nullptr);
    // The same for a whole path (its last component in its folder).
    static bool MayWritePath(const QString& aPath, QString* aWhy = nullptr);
};
