#include "ShowWebPageByURLThread.h"

#include "Log.h"

#include <QDesktopServices>

ShowWebPageByURLThread::ShowWebPageByURLThread(QObject* aParent)
    : RegisteredThread(aParent, QStringLiteral("ShowWebPageByURLThread"))
{
}

// finished() is emitted while the thread is still winding down; the deferred
// deletion may reach this destructor in that short window, so it waits for
// the thread's very end (at once when it never ran).
ShowWebPageByURLThread::~ShowWebPageByURLThread()
{
    wait();
    iUrl.clear();
}

void ShowWebPageByURLThread::OpenUrl(const QUrl& aUrl)
{
    iUrl = aUrl;
    start(QThread::InheritPriority);
}

void ShowWebPageByURLThread::run()
{
    RD_INFO_AS("ShowWebPageByURLThread::run", QStringLiteral("URL: %1").arg(iUrl.toString()));
    // The result is not used: a URL that does not open leaves nothing to do.
    QDesktopServices::openUrl(iUrl);
}
