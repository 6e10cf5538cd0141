#pragma once

#include "StatusNotifierTypes.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QString>

class DBusMenuExporter;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;
class QSystemTrayIcon;

// A tray icon published on the desktop's panel over the session bus
// (org.kde.StatusNotifierItem, registered with the panel's
// org.kde.StatusNotifierWatcher), showing what a QSystemTrayIcon holds:
// - IconPixmap: every size of the icon up to 64 px a side, so that a panel
//   drawing at twice the density picks a sharp picture;
// - ToolTip: the tooltip's first line as the title, the lines after it as
//   the description (escaped, as the description is markup; further line
//   breaks as "<br/>");
// - Menu: the icon's context menu (DBusMenuExporter at "/MenuBar").
// Activate, SecondaryActivate and ContextMenu from the panel come back as
// the icon's activated() with Trigger, MiddleClick and Context; ContextMenu
// also opens the context menu at the given point.
//
// Publish() answers asynchronously with published(): true once the watcher
// took the item, false when the bus, a watcher or a panel (host) is missing
// or the watcher refused; the owner then shows the icon another way. From
// then on, until Withdraw(), the item follows the panel and says so with
// published() whenever that changes: a watcher that appears (a panel
// started after this program, or started again) or a host that registers
// with it makes the item register; a watcher that goes away, or the last
// host that leaves it, takes it off the bus (published(false)) until a host
// is back. The watcher is only ever called asynchronously (a panel may be
// busy calling this program); connecting to the bus and owning the item's
// name talk to the bus daemon itself. Withdraw() takes the item off the bus
// and stops following the panel.
//
// The name on the bus is "org.kde.StatusNotifierItem-<pid>-<n>" on a
// connection of the item's own, the item at "/StatusNotifierItem". Exported
// with ExportScriptableContents: only what is marked Q_SCRIPTABLE is on the
// bus. GUI thread only.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconThemePath READ IconThemePath)
    Q_PROPERTY(QString IconName READ IconName)
    Q_PROPERTY(StatusNotifierImageList IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ OverlayIconName)
    Q_PROPERTY(StatusNotifierImageList OverlayIconPixmap READ OverlayIconPixmap)
    Q_PROPERTY(QString AttentionIconName READ AttentionIconName)
    Q_PROPERTY(StatusNotifierImageList AttentionIconPixmap READ AttentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ AttentionMovieName)
    Q_PROPERTY(StatusNotifierToolTip ToolTip READ ToolTip)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)

public:
    static const char* const kWatcherService; // "org.kde.StatusNotifierWatcher"
    static const char* const kPath;           // "/StatusNotifierItem"
    static constexpr int kLargestPicture = 64;

    explicit StatusNotifierItem(QSystemTrayIcon* aIcon);
    ~StatusNotifierItem() override;

    // Whether a session bus is configured at all; without one no connection
    // is tried (that could start a bus of its own).
    static bool SessionBusConfigured();

    void Publish();
    void Withdraw();
    QString ServiceName() const { return iServiceName; }

    // The icon's picture or tooltip changed: the panel reads them again.
    void IconChanged();
    void ToolTipChanged();

    // The tooltip's two parts from the icon's text.
    static StatusNotifierToolTip ToolTipOf(const QString& aText);

    QString Category() const { return QStringLiteral("ApplicationStatus"); }
    QString Id() const;
    QString Title() const;
    QString Status() const { return QStringLiteral("Active"); }
    int WindowId() const { return 0; }
    QString IconThemePath() const { return QString(); }
    QString IconName() const { return QString(); }
    StatusNotifierImageList IconPixmap() const;
    QString OverlayIconName() const { return QString(); }
    StatusNotifierImageList OverlayIconPixmap() const { return {}; }
    QString AttentionIconName() const { return QString(); }
    StatusNotifierImageList AttentionIconPixmap() const { return {}; }
    QString AttentionMovieName() const { return QString(); }
    StatusNotifierToolTip ToolTip() const;
    bool ItemIsMenu() const { return false; }
    QDBusObjectPath Menu() const;

signals:
    // Whether the item is on a tray host now; the first answer after
    // Publish() and every change after it.
    void published(bool aOk);

    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewAttentionIcon();
    Q_SCRIPTABLE void NewOverlayIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString& status);

public slots:
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void Activate(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);
    Q_SCRIPTABLE void ProvideXdgActivationToken(const QString& token);

private slots:
    // The watcher's notices of hosts (subscribed by their signature text).
    void onHostRegistered();
    void onHostUnregistered();

private:
    enum class State {
        Withdrawn, // not asked for
        AskingForHost, // asking the watcher whether a host is there
        Registering, // registering with the watcher
        Published, // on a host
        WaitingForHost // asked for, no host: waiting for one
    };

    // Follows the watcher's name and its notices of hosts.
    void Follow();
    void StopFollowing();
    void onWatcherOwnerChanged(const QString& aOwner);
    void AskForHost();
    void Register();
    void Finish(bool aOk);
    void Report(bool aOk);
    void Unexport();

    QPointer<QSystemTrayIcon> iIcon;
    DBusMenuExporter* iMenu = nullptr;
    QString iConnectionName;
    QString iServiceName;
    bool iExported = false;
    State iState = State::Withdrawn;
    // Answers to calls made before the last Withdraw() or the last change of
    // the watcher are dropped.
    int iGeneration = 0;
    // What published() said last: -1 nothing since Publish(), else 0 or 1.
    int iReported = -1;
    QDBusServiceWatcher* iWatcher = nullptr;
};
