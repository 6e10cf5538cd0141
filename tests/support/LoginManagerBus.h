/*
 * Start() writes a bus configuration into a temporary folder, runs dbus-daemon on it and keeps the
 * address the daemon prints; the other methods work through that address, so Start() comes first.
 * With the login manager asked for, it also runs the mock against this bus and returns only once
 * the mock's name is registered. Inhibitors() and Emit() each open a fresh connection and make one
 * blocking call to the mock, so both need it running.
 */
#pragma once
// A private system bus for tests, started and stopped by process id, with or
// without a stand-in login manager (python3-dbusmock's logind template) on
// it. Address() goes into DBUS_SYSTEM_BUS_ADDRESS of a program under test;
// Connect() gives the test its own connection. Inhibitors() lists the login
// manager's locks as "what/who/mode"; Emit() makes it send one of its
// signals. Available() tells whether python3-dbusmock is installed.
#include "TestProcess.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace LoginManager
{
inline const QString kLogin = QStringLiteral("org.freedesktop.login1");
inline const QString kPath = QStringLiteral("/org/freedesktop/login1");
inline const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

inline bool Available()
{
    // Only this folder is looked at, so a copy of dbusmock installed elsewhere counts as absent.
    return QFile::exists(QStringLiteral("/usr/lib/python3/dist-packages/dbusmock"));
}
} // namespace LoginManager

class LoginManagerBus
{
public:
    bool Start(bool aWithLoginManager, QString& aError)
    {
        const QString config = iDir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // The policy lets any user own any name and exchange all four message types, so the mock
        // can claim the login manager's name without special rights.
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                       "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/>"
                       "<allow send_type=\"method_return\"/><allow send_type=\"error\"/>"
                       "<allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>"
                       "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/>"
                       "</policy></busconfig>\n")
                       .arg(iDir.filePath(QStringLiteral("system_bus_socket")))
                       .toUtf8());
        // Closing flushes the text to disk; the daemon reads the file as soon as it starts.
        file.close();
        QByteArray rest;
        // With --nofork the daemon stays the very process iBus started, so stopping that process
        // ends the bus. The address goes to descriptor 1, its standard output, where the line
        // beginning "unix:" is awaited.
        if (!iBus.startReportingLine(QStringLiteral("dbus-daemon"),
                                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                      QStringLiteral("--print-address=1")},
                                     "unix:", rest)) {
            aError = iBus.errorText();
            return false;
        }
        // The awaited prefix is put back in front of the remainder:
        // "path=/tmp/a/system_bus_socket" becomes "unix:path=/tmp/a/system_bus_socket".
        iAddress = QStringLiteral("unix:") + QString::fromLatin1(rest);
        if (!aWithLoginManager)
            return true;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The mock's --system option follows this variable; without it the mock would go to the
        // machine's real system bus.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), iAddress);
        iLoginManager.setEnvironment(environment);
        QDBusConnection probe = Connect(QStringLiteral("probe"));
        // A started interpreter does not yet own the name, so the condition asks the bus itself
        // through the probe connection. After success a caller can call the login manager at once.
        if (!iLoginManager.startUntil(
                QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"), QStringLiteral("--template"),
                 QStringLiteral("logind")},
                [&probe] { return probe.interface()->isServiceRegistered(LoginManager::kLogin).value(); })) {
            aError = iLoginManager.errorText();
            return false;
        }
        return true;
    }

    // The bus keeps running, so a test can watch how a program takes the loss of the login manager
    // alone.
    void StopLoginManager() { iLoginManager.stop(); }

    QString Address() const { return iAddress; }

    QDBusConnection Connect(const QString& aName)
    {
        // Connection names are the process's: the name of an earlier bus's
        // connection would give that (closed) connection back.
        static int connections = 0;
        // The counter is shared by all objects of this class in the process: a first
        // Connect("probe") gives "rd-power-probe-1", a following Connect("list")
        // "rd-power-list-2".
        const QString name = QStringLiteral("rd-power-%1-%2").arg(aName).arg(++connections);
        return QDBusConnection::connectToBus(iAddress, name);
    }

    // The login manager's inhibitors as "what/who/mode".
    QStringList Inhibitors()
    {
        QDBusConnection bus = Connect(QStringLiteral("list"));
        const QDBusMessage reply =
            bus.call(QDBusMessage::createMethodCall(LoginManager::kLogin, LoginManager::kPath, LoginManager::kManager, QStringLiteral("ListInhibitors")));
        QStringList list;
        // A failed call gives an empty list, just as a login manager without locks does.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return list;
        // The const matters: it selects the overloads of beginArray() and beginStructure() that
        // read, where a non-const argument would pick those that write.
        const QDBusArgument argument = reply.arguments().at(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            argument.beginStructure();
            // Fields come out strictly in the order they were sent, so why, uid and pid have to be
            // read although they are dropped.
            argument >> what >> who >> why >> mode >> uid >> pid;
            argument.endStructure();
            list << QStringLiteral("%1/%2/%3").arg(what, who, mode);
        }
        argument.endArray();
        return list;
    }

    // Lets the login manager send one PrepareForSleep with the given value.
    bool EmitPrepareForSleep(const QVariant& aValue, const QString& aSignature = QStringLiteral("b"))
    {
        // A signature other than "b", with a value to match, lets a test send the signal with an
        // unexpected argument type.
        return Emit(QStringLiteral("PrepareForSleep"), aValue, aSignature);
    }

    bool EmitPrepareForShutdown(bool aStart) { return Emit(QStringLiteral("PrepareForShutdown"), aStart); }

    bool Emit(const QString& aSignal, const QVariant& aValue, const QString& aSignature = QStringLiteral("b"))
    {
        QDBusConnection bus = Connect(QStringLiteral("emit"));
        QDBusMessage call = QDBusMessage::createMethodCall(LoginManager::kLogin, LoginManager::kPath, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("EmitSignal"));
        // The value travels as a list of one element, the signal's arguments, and the signature
        // says which type it is sent as. True means the mock answered without an error, not that a
        // receiver has handled the signal.
        call << LoginManager::kManager << aSignal << aSignature
             << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(aValue))});
        return bus.call(call).type() == QDBusMessage::ReplyMessage;
    }

private:
    // Members are destroyed in reverse order: the login manager's process before the bus's, and
    // the folder with the socket last.
    QTemporaryDir iDir;
    TestProcess iBus;
    TestProcess iLoginManager;
    QString iAddress;
};
