#pragma once

#include "PreferencesTree.h"

#include <QString>
#include <QVariant>
#include <QVector>

// The system's network preferences and network interfaces, as the helper
// program changes them.
//
// Create() takes a fresh view of the stored preferences (a tree of
// dictionaries, see PreferencesTree); the path operations read and change
// that view only. CommitChanges() stores the changed view; ApplyChanges()
// makes the running system use what was stored. Release() drops the view
// and any change not committed.
//
// Failures: an operation that fails answers false (or an empty text) and
// leaves its reason in Error() (a non-zero code) and ErrorText(). A missing
// value is no failure of the store: PathGetValue() answers false without
// an error.
//
// Back ends: NmcliNetworkPreferences (NetworkManager through nmcli, the
// interfaces from /sys/class/net); tests use a fake over a tree of their
// own. The program runs on one thread; so does this.
class NetworkPreferences
{
public:
    static constexpr int kErrorFailed = 1001;     // the store refused or failed
    static constexpr int kErrorNotOpen = 1003;    // no view: Create() first
    static constexpr int kErrorNoKey = 1004;      // a path does not exist

    struct Interface
    {
        QString type;            // "Ethernet", "IEEE80211", "Loopback", ...; empty when unknown
        QString bsdName;         // the kernel's interface name
        QString displayName;     // a name for people; may be empty
        QString hardwareAddress; // "aa:bb:cc:dd:ee:ff"; may be empty
        bool usb = false;        // the interface's device sits on the USB bus
    };

    virtual ~NetworkPreferences();

    // Every network interface of the system, in the system's order.
    virtual QVector<Interface> CopyAllInterfaces() = 0;

    virtual bool Create(const QString& aClientName) = 0;
    virtual void Release();
    virtual bool Lock(bool aWait);
    virtual bool Unlock();
    virtual bool CommitChanges() = 0;
    virtual bool ApplyChanges() = 0;

    virtual QVariant GetValue(const QString& aKey);
    virtual bool PathGetValue(const QString& aPath, QVariantMap& aValue);
    virtual bool PathSetValue(const QString& aPath, const QVariantMap& aValue);
    virtual QString PathGetLink(const QString& aPath);
    // A new empty dictionary under the prefix, with a new unique key; its
    // path, or empty on failure.
    virtual QString PathCreateUniqueChild(const QString& aPrefix);
    // Removes the dictionary at the path (a link itself, not its target).
    virtual bool PathRemoveValue(const QString& aPath);
    // Makes the running system take the interface's settings afresh, at
    // once (not through CommitChanges); false when it cannot.
    virtual bool RefreshInterface(const QString& aBSDName);

    int Error() const { return iError; }
    const QString& ErrorText() const { return iErrorText; }

protected:
    // Records a failure; always false.
    bool Fail(int aCode, const QString& aText);
    void ClearError();
    // A new key for PathCreateUniqueChild (a UUID in lower case).
    virtual QString NewUniqueKey();

    PreferencesTree iTree;
    bool iOpen = false;

private:
    int iError = 0;
    QString iErrorText;
};
