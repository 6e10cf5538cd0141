#pragma once

#include "RegisteredThread.h"

#include <QUrl>

// Opens one web page in the user's default browser from a thread of its own,
// so that the hand-over to the browser (on Linux xdg-open) happens off the
// main thread. One object serves one URL and is not restarted; the caller
// deletes it after its finished() signal.
class ShowWebPageByURLThread : public RegisteredThread
{
    Q_OBJECT

public:
    explicit ShowWebPageByURLThread(QObject* aParent);
    ~ShowWebPageByURLThread() override;

    // Stores the URL and starts the thread with the inherited priority. The
    // URL is written here, before the thread starts, and only read by it.
    void OpenUrl(const QUrl& aUrl);

    const QUrl& Url() const { return iUrl; }

protected:
    void run() override;

private:
    QUrl iUrl;
};
