#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QString>

// Folders that belong to the current user alone.
//
// A folder is made with mode 0700 or, when something exists at its path
// already, accepted only when it is a real folder (not a symbolic link)
// owned by the current user; its mode is then set to 0700 through the opened
// folder. Errors are short phrases naming the path ("<path> belongs to
// another user"), fit for the user's eyes.
class VORLIXCARETAKERBASE_EXPORT UserTempFolder
{
public:
    // A temporary folder: "<name>-<uid>" in the temporary folder
    // (QDir::tempPath(), which follows TMPDIR) or in aBase. Empty for a name
    // that is not one plain path component.
    static QString PathFor(const QString& aName, const QString& aBase = QString());

    // Creates the temporary folder or checks the one that exists. Returns
    // its path, or an empty text (with the reason in aError when given) when
    // it is refused or cannot be created.
    static QString Create(const QString& aName, QString* aError = nullptr, const QString& aBase = QString());

    // Where the user's session keeps its runtime folders, one per user id
    // ("<root>/<uid>").
    static const char* const kSessionRuntimeRoot; // "/run/user"

    // The folder a running program keeps its own files in (its instance lock
    // and socket): "<name>" in the user's runtime folder, $XDG_RUNTIME_DIR,
    // which the session makes for this user alone; nobody else can take the
    // name first. The runtime folder must be an absolute path to a folder of
    // this user. Where XDG_RUNTIME_DIR is unset or empty (a start through
    // "sudo -u", cron or a service manager), the folder is "<name>" in the
    // session's runtime folder of this user, "<aSessionRoot>/<uid>", when
    // that is a real folder (not a symbolic link) of this user with mode
    // 0700, as the session makes it; so such a start finds the same folder
    // as the starts of the user's desktop session. Only where that folder is
    // missing or not such a folder, the folder is "<name>" in the user's
    // cache folder instead ($XDG_CACHE_HOME when it is an absolute path,
    // else "$HOME/.cache"; made, 0700, when missing), equally out of other
    // users' reach. Empty for a name that is not one plain path component.
    static QString RuntimePathFor(const QString& aName, const QString& aSessionRoot = QLatin1String(kSessionRuntimeRoot));

    // Creates that folder or checks the one that exists, as Create() does.
    static QString CreateRuntime(const QString& aName, QString* aError = nullptr,
                                 const QString& aSessionRoot = QLatin1String(kSessionRuntimeRoot));
};
