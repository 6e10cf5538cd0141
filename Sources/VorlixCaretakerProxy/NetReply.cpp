#include "NetReply.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QNetworkReply>

namespace
{
// Installed on a reply once it is aborted: the queued calls that reach it
// afterwards (what the network layer's thread sent before it learned of the
// abort) are dropped unread. A call its sender waits for is released all
// the same.
class EndedReplyFilter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject*, QEvent* aEvent) override { return aEvent->type() == QEvent::MetaCall; }
};
} // namespace

void NetReply::Abort(QNetworkReply* aReply)
{
    // A reply that has failed has its end on its way (the network layer
    // reports the failure and then the end): an abort would be a second one.
    if (!aReply || aReply->isFinished() || aReply->error() != QNetworkReply::NoError)
        return;
    aReply->abort();
    aReply->installEventFilter(new EndedReplyFilter(aReply));
    QCoreApplication::removePostedEvents(aReply, QEvent::MetaCall);
}

void NetReply::Discard(QNetworkReply* aReply)
{
    if (!aReply)
        return;
    Abort(aReply);
    aReply->deleteLater();
}

void NetReply::DiscardLater(QNetworkReply* aReply)
{
    if (!aReply)
        return;
    QMetaObject::invokeMethod(
        aReply, [aReply]() { Discard(aReply); }, Qt::QueuedConnection);
}
