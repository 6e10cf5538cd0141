/*
 * Keeps a tray icon registered with the panel's watcher through a small state machine driven by
 * D-Bus answers and notices. Publish connects and starts following the watcher, then AskForHost
 * leads to Register, and both end in Finish, which sets the state and lets Report tell the owner.
 * Losing the host or the watcher leads back to WaitingForHost, from where a notice starts the
 * question again. Since each call is answered later, an answer counts only if iGeneration is still
 * the one it was made under. The properties and the panel's clicks go straight to the
 * QSystemTrayIcon, of which no copy is kept.
 */
#include "StatusNotifierItem.h"

#include "DBusMenuExporter.h"
#include "Log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

const char* const StatusNotifierItem::kWatcherService = "org.kde.StatusNotifierWatcher";
const char* const StatusNotifierItem::kPath = "/StatusNotifierItem";

namespace {
const char* const kWatcherPath = "/StatusNotifierWatcher";

QDBusMessage WatcherCall(const QString& aInterface, const QString& aMethod)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(StatusNotifierItem::kWatcherService),
                                                       QLatin1String(kWatcherPath), aInterface, aMethod);
    // A missing watcher is an answer, not a reason to start one.
    call.setAutoStartService(false);
    return call;
}

// Numbers the items of this process from 1, which keeps their names apart: with process id 4321
// the second item becomes "org.kde.StatusNotifierItem-4321-2" on the connection
// "rd-status-notifier-2".
int NextInstance()
{
    static int instances = 0;
    return ++instances;
}
} // namespace

StatusNotifierItem::StatusNotifierItem(QSystemTrayIcon* aIcon)
    : QObject(aIcon)
    , iIcon(aIcon)
{
    RegisterStatusNotifierTypes();
    const int instance = NextInstance();
    // Each item needs its own connection because the object paths are fixed: two items on one
    // connection would claim the same path.
    iConnectionName = QStringLiteral("rd-status-notifier-%1").arg(instance);
    iServiceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(instance);
    // The exporter gets a function instead of a menu, so a context menu set later is found too,
    // and a deleted icon yields null.
    QPointer<QSystemTrayIcon> icon = aIcon;
    iMenu = new DBusMenuExporter([icon]() -> QMenu* { return icon ? icon->contextMenu() : nullptr; }, this);
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Withdraw comes first, as it still needs the connection to release the name and the objects.
    Withdraw();
    if (QDBusConnection(iConnectionName).isConnected())
        QDBusConnection::disconnectFromBus(iConnectionName);
}

bool StatusNotifierItem::SessionBusConfigured()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // The bus a desktop session keeps at its usual place.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // With XDG_RUNTIME_DIR set to /run/user/1000, this looks for /run/user/1000/bus.
    return !runtime.isEmpty() && QFileInfo(QDir(runtime).filePath(QStringLiteral("bus"))).exists();
}

void StatusNotifierItem::Publish()
{
    if (iState != State::Withdrawn)
        return;
    const QByteArray function = Log::ClassFunction(this, "Publish");
    // The refusal is posted to the event loop, so published() is never emitted from inside
    // Publish. A Withdraw in between raises iGeneration and cancels it. The state stays Withdrawn
    // on this path, so a later Publish tries again.
    const auto answerNo = [this] {
        QTimer::singleShot(0, this, [this, generation = iGeneration] {
            if (generation == iGeneration)
                Report(false);
        });
    };
    if (!SessionBusConfigured()) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("no session bus"));
        answerNo();
        return;
    }
    const QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, iConnectionName);
    if (!connection.isConnected()) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("session bus not reached: %1").arg(connection.lastError().message()));
        answerNo();
        return;
    }
    // Following starts before the question: a host that registers just after the watcher answered
    // no is then still noticed.
    Follow();
    AskForHost();
}

void StatusNotifierItem::Follow()
{
    if (iWatcher)
        return;
    QDBusConnection connection(iConnectionName);
    // An owner change covers a watcher that appears, goes away or is replaced; only the new owner
    // is passed on, and it is empty when the name has none.
    iWatcher = new QDBusServiceWatcher(QLatin1String(kWatcherService), connection,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(iWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& aOwner) { onWatcherOwnerChanged(aOwner); });
    // The bus's own signal names, as the watcher sends them.
    connection.connect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath), QLatin1String(kWatcherService),
                       QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostRegistered()));
    connection.connect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath), QLatin1String(kWatcherService),
                       QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(onHostUnregistered()));
}

void StatusNotifierItem::StopFollowing()
{
    if (!iWatcher)
        return;
    delete iWatcher;
    iWatcher = nullptr;
    // Deleting iWatcher ends only the owner notices. The two host signals are subscribed on the
    // connection itself and must be disconnected with the same arguments as in Follow.
    QDBusConnection connection(iConnectionName);
    connection.disconnect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath), QLatin1String(kWatcherService),
                          QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostRegistered()));
    connection.disconnect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath), QLatin1String(kWatcherService),
                          QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(onHostUnregistered()));
}

void StatusNotifierItem::onWatcherOwnerChanged(const QString& aOwner)
{
    // A notice that arrives after Withdraw must not bring the item back.
    if (iState == State::Withdrawn)
        return;
    // What the last watcher was asked no longer counts.
    ++iGeneration;
    if (aOwner.isEmpty()) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onWatcherOwnerChanged"), QStringLiteral("the tray's watcher went away"));
        Finish(false);
        return;
    }
    // A new watcher (a panel started, or started again) knows nothing of the
    // item: asked from the start, registered again where a host is there.
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onWatcherOwnerChanged"), QStringLiteral("a tray watcher appeared"));
    // Nothing is reported at this point. If the item was published and the new watcher has a host,
    // the owner hears neither false nor a second true.
    Unexport();
    iState = State::AskingForHost;
    AskForHost();
}

void StatusNotifierItem::onHostRegistered()
{
    // In the other states a question or registration is already under way, or the item is on a
    // host and one more changes nothing.
    if (iState == State::WaitingForHost)
        AskForHost();
}

void StatusNotifierItem::onHostUnregistered()
{
    // Another host may remain: the watcher says.
    if (iState == State::Published)
        AskForHost();
}

// While published, the item stays so during the question; an answer without
// a host takes it off the bus.
void StatusNotifierItem::AskForHost()
{
    if (iState != State::Published)
        iState = State::AskingForHost;
    QDBusMessage call = WatcherCall(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QLatin1String(kWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    // Being a child of the item, the pending call dies with it, so its lambda cannot run on a
    // destroyed item.
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection(iConnectionName).asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation = iGeneration](QDBusPendingCallWatcher* aCall) {
        aCall->deleteLater();
        // A question asked under generation 3 is ignored once a new watcher has raised the count
        // to 4; that watcher gets a question of its own.
        if (generation != iGeneration)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *aCall;
        // An error counts as no host: with auto-start off, a missing watcher shows up here as an
        // error reply.
        if (reply.isError() || !reply.value().variant().toBool()) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AskForHost"),
                        QStringLiteral("no tray host on the bus%1")
                            .arg(reply.isError() ? QStringLiteral(": ") + reply.error().name() : QString()));
            Finish(false);
            return;
        }
        if (iState != State::Published)
            Register();
    });
}

void StatusNotifierItem::Register()
{
    QDBusConnection connection(iConnectionName);
    iState = State::Registering;
    if (!iExported) {
        // Set before the attempt, so that Unexport, called by Finish(false), also undoes an export
        // that failed halfway.
        iExported = true;
        const auto contents = QDBusConnection::ExportScriptableContents;
        // The objects go on the connection before the name is claimed: whoever sees the name can
        // already read the item and its menu. The first failure skips the rest.
        if (!connection.registerObject(QLatin1String(kPath), this, contents)
            || !connection.registerObject(QLatin1String(DBusMenuExporter::kPath), iMenu, contents)
            || !connection.registerService(iServiceName)) {
            RD_WARNING_AS(RD_CLASS_FUNCTION(this, "Register"),
                          QStringLiteral("the tray item could not be put on the bus as %1: %2")
                              .arg(iServiceName, connection.lastError().message()));
            Finish(false);
            return;
        }
    }
    QDBusMessage call = WatcherCall(QLatin1String(kWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call << iServiceName;
    auto* pending = new QDBusPendingCallWatcher(connection.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation = iGeneration](QDBusPendingCallWatcher* aCall) {
        aCall->deleteLater();
        if (generation != iGeneration)
            return;
        const QDBusPendingReply<> reply = *aCall;
        if (reply.isError()) {
            RD_WARNING_AS(RD_CLASS_FUNCTION(this, "Register"),
                          QStringLiteral("the tray host refused the item: %1").arg(reply.error().message()));
            Finish(false);
            return;
        }
        Finish(true);
    });
}

// Reporting comes last because a slot on published() may call Withdraw; the state it sets then is
// not overwritten here.
void StatusNotifierItem::Finish(bool aOk)
{
    if (aOk) {
        iState = State::Published;
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "Finish"), QStringLiteral("tray item %1 registered").arg(iServiceName));
    } else {
        Unexport();
        iState = State::WaitingForHost;
    }
    Report(aOk);
}

void StatusNotifierItem::Report(bool aOk)
{
    // Only changes are emitted: the answers false, false, true give two signals. The initial -1
    // equals neither value, so the first answer always goes out.
    if (iReported == int(aOk))
        return;
    iReported = int(aOk);
    emit published(aOk);
}

void StatusNotifierItem::Unexport()
{
    if (!iExported)
        return;
    iExported = false;
    QDBusConnection connection(iConnectionName);
    // The reverse of the order in Register: the name goes first, so it never stands for an item
    // whose objects are gone.
    connection.unregisterService(iServiceName);
    connection.unregisterObject(QLatin1String(DBusMenuExporter::kPath));
    connection.unregisterObject(QLatin1String(kPath));
}

void StatusNotifierItem::Withdraw()
{
    // Drops the answers still on their way, including a refusal posted by Publish. Resetting
    // iReported below makes the next Publish answer even if the result is the same as before. The
    // connection stays open until the destructor.
    ++iGeneration;
    StopFollowing();
    Unexport();
    iState = State::Withdrawn;
    iReported = -1;
}

void StatusNotifierItem::IconChanged()
{
    // A change made while off the bus is not lost, as IconPixmap reads the icon afresh each time.
    if (iState == State::Published)
        emit NewIcon();
}

void StatusNotifierItem::ToolTipChanged()
{
    if (iState == State::Published)
        emit NewToolTip();
}

// For example "Sync\r\n3 files\r<b>x" gives the title "Sync" and the description "3
// files<br/>&lt;b&gt;x". A text of one line leaves the description empty.
StatusNotifierToolTip StatusNotifierItem::ToolTipOf(const QString& aText)
{
    QString text = aText;
    // The pairs are replaced first; otherwise each "\r\n" would turn into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    StatusNotifierToolTip tip;
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    tip.title = lineEnd < 0 ? text : text.left(lineEnd);
    if (lineEnd >= 0) {
        QStringList lines = text.mid(lineEnd + 1).split(QLatin1Char('\n'));
        // Escaped line by line before joining, so that the "<br/>" put between them remains
        // markup.
        for (QString& line : lines)
            line = line.toHtmlEscaped();
        tip.description = lines.join(QStringLiteral("<br/>"));
    }
    return tip;
}

QString StatusNotifierItem::Id() const
{
    return QCoreApplication::applicationName();
}

QString StatusNotifierItem::Title() const
{
    return QGuiApplication::applicationDisplayName();
}

StatusNotifierImageList StatusNotifierItem::IconPixmap() const
{
    // The icon can be gone before the item is; the panel then gets an empty list.
    return iIcon ? StatusNotifierImages(iIcon->icon(), kLargestPicture) : StatusNotifierImageList();
}

StatusNotifierToolTip StatusNotifierItem::ToolTip() const
{
    return ToolTipOf(iIcon ? iIcon->toolTip() : QString());
}

QDBusObjectPath StatusNotifierItem::Menu() const
{
    return QDBusObjectPath(QLatin1String(DBusMenuExporter::kPath));
}

// The icon's signal goes out after the answer to the panel's call: what it
// starts may run a window of its own.
void StatusNotifierItem::ContextMenu(int x, int y)
{
    // The lambda holds a QPointer because the icon may be deleted before the event loop gets to
    // it.
    QPointer<QSystemTrayIcon> icon = iIcon;
    QTimer::singleShot(0, this, [icon, x, y] {
        if (!icon)
            return;
        if (QMenu* menu = icon->contextMenu())
            menu->popup(QPoint(x, y));
        emit icon->activated(QSystemTrayIcon::Context);
    });
}

// The panel's coordinates are dropped, since activated() carries only a reason.
void StatusNotifierItem::Activate(int, int)
{
    QPointer<QSystemTrayIcon> icon = iIcon;
    QTimer::singleShot(0, this, [icon] {
        if (icon)
            emit icon->activated(QSystemTrayIcon::Trigger);
    });
}

void StatusNotifierItem::SecondaryActivate(int, int)
{
    QPointer<QSystemTrayIcon> icon = iIcon;
    QTimer::singleShot(0, this, [icon] {
        if (icon)
            emit icon->activated(QSystemTrayIcon::MiddleClick);
    });
}

// Accepted without effect, so a panel that sends it gets a normal reply instead of an
// unknown-method error.
void StatusNotifierItem::Scroll(int, const QString&)
{
}

void StatusNotifierItem::ProvideXdgActivationToken(const QString&)
{
}
