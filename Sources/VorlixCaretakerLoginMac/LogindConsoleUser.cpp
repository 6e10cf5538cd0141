/*
 * Finds the console user by asking the login manager over the system bus, one property at a time,
 * and then the user database. ActiveSession gives the object path of the session on seat0; Current
 * reads that session's class and user id and looks up the name and primary group for the id.
 * Nothing is cached, so each question goes through the whole chain again.
 */
#include "LogindConsoleUser.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <pwd.h>
#include <sys/types.h>

namespace {
const QString kLogin = QStringLiteral("org.freedesktop.login1");

// A property of a login-manager object; invalid when it cannot be read.
QVariant Property(const QString& aPath, const QString& aInterface, const QString& aName)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, aPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << aInterface << aName;
    // Blocks the calling thread for up to 5000 ms. Current reads up to three properties in turn,
    // so its waits can add up to 15 seconds.
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QVariant();
    // Get wraps the value in a D-Bus variant; both layers come off here, and a structure is left
    // as a QDBusArgument for the caller to take apart.
    return reply.arguments().at(0).value<QDBusVariant>().variant();
}

// The active session's object path on seat0; empty when there is none.
QString ActiveSession()
{
    const QVariant active = Property(QStringLiteral("/org/freedesktop/login1/seat/seat0"),
                                     QStringLiteral("org.freedesktop.login1.Seat"), QStringLiteral("ActiveSession"));
    // Also catches the invalid variant of a failed read, before anything is extracted from it.
    if (!active.canConvert<QDBusArgument>())
        return QString();
    QString id;
    QDBusObjectPath path;
    const QDBusArgument argument = active.value<QDBusArgument>();
    argument.beginStructure();
    // The order must follow the structure on the bus: session id first, then object path.
    argument >> id >> path;
    argument.endStructure();
    return id.isEmpty() || path.path() == QLatin1String("/") ? QString() : path.path();
}
} // namespace

LogindConsoleUser::LogindConsoleUser() = default;

LogindConsoleUser::~LogindConsoleUser() = default;

QString LogindConsoleUser::Name()
{
    User user;
    // Goes through Current, so a user id without an entry in the user database gives an empty name
    // too.
    return Current(user) ? user.name : QString();
}

bool LogindConsoleUser::Current(User& aUser)
{
    const QString session = ActiveSession();
    if (session.isEmpty())
        return false;
    const QString interface = QStringLiteral("org.freedesktop.login1.Session");
    if (Property(session, interface, QStringLiteral("Class")).toString() == QLatin1String("greeter"))
        return false;
    const QVariant user = Property(session, interface, QStringLiteral("User"));
    if (!user.canConvert<QDBusArgument>())
        return false;
    uint uid = 0;
    QDBusObjectPath userPath;
    const QDBusArgument argument = user.value<QDBusArgument>();
    argument.beginStructure();
    argument >> uid >> userPath;
    argument.endStructure();
    // The name and group as the user database has them for that id.
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // A missing entry is reported as result 0 with a null pointer, so both are tested; an entry
    // too large for the buffer gives an error code and also ends here.
    if (getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return false;
    // pw_name points into the local buffer, so the text is copied into a QString before the
    // function returns.
    aUser.name = QString::fromLocal8Bit(found->pw_name);
    aUser.uid = uid;
    aUser.gid = unsigned(found->pw_gid);
    return !aUser.name.isEmpty();
}
