/*
 * Builds a file URL for an application bundle beside the main application's folder and passes it
 * to the launch object with one fixed parameter. startRVLApplication() depends on getURL(), whose
 * invalid QUrl means that there is no applications folder and ends the start quietly.
 */
#include "ApplicationLauncher.h"

#include "MyVorlixLogin.h"

#include <QDir>
#include <QFileInfo>

ApplicationLauncher::ApplicationLauncher(const Context& aContext)
    : iContext(aContext)
{
}

QString ApplicationLauncher::ApplicationsFolderOf(const QString& aProgramFolder)
{
    // Six steps up undo <folder>/A.app/Contents/MacOS/B.app/Contents/MacOS and leave <folder>.
    // cleanPath works on the text alone, so the folder need not exist here; getURL() checks that.
    return QDir::cleanPath(aProgramFolder + QStringLiteral("/../../../../../.."));
}

QUrl ApplicationLauncher::getURL(const QString& aBundleName)
{
    iContext.log(QStringLiteral("get url for %1").arg(aBundleName));
    const QString folder = iContext.applicationsFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QUrl();
    // The trailing slash matters to resolved() below: without it the bundle name would replace the
    // folder's last segment instead of following it.
    const QUrl folderUrl = QUrl::fromLocalFile(QDir::cleanPath(folder) + QLatin1Char('/'));
    iContext.log(QStringLiteral("application url is %1").arg(folderUrl.toString(QUrl::FullyEncoded)));
    // Without a version function the pair is (0, 0), which takes the encoded branch.
    const QPair<int, int> version = iContext.systemVersion ? iContext.systemVersion() : qMakePair(0, 0);
    QUrl url;
    if (version.first == 10 && version.second >= 9) {
        url = QUrl::fromLocalFile(QDir::cleanPath(folder) + QLatin1Char('/') + aBundleName + QLatin1Char('/'));
    } else {
        iContext.log(QStringLiteral("app name is %1").arg(aBundleName));
        url = folderUrl.resolved(QUrl::fromEncoded(MyVorlixLogin::URLEncodeString(aBundleName, false).toLatin1(), QUrl::StrictMode));
    }
    iContext.log(QStringLiteral("url is %1").arg(url.toString(QUrl::FullyEncoded)));
    return url;
}

void ApplicationLauncher::startRVLApplication(const QString& aBundleName)
{
    const QUrl url = getURL(aBundleName);
    if (!url.isValid())
        return;
    const QString parameter = QStringLiteral("-startwithoutDA");
    iContext.log(QStringLiteral("Start CK 4.0 with params %1").arg(parameter));
    iContext.launch.Launch(url, {parameter});
}
