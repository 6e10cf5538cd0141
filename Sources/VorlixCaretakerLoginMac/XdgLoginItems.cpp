/*
 * Reads and writes a user's login items as desktop entry files in one folder. Coming in,
 * Snapshot() lists the files and Resolve() reduces each one's contents to a URL, with
 * ExecProgram() undoing the escapes and quotes. Going out, InsertBeforeFirst() finds the program,
 * picks a free file name and writes the entry through EscapeString() and ExecValue(). The two
 * directions must stay inverse, or an item written here would no longer be found by its URL.
 * Between calls the object keeps just the folder and the labels, so each Snapshot() reads the disk
 * afresh.
 */
#include "XdgLoginItems.h"

#include "ApplicationBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const qint64 kMaxEntrySize = 64 * 1024;

// A value of a desktop entry with its string escapes undone.
QString Unescape(const QString& aValue)
{
    QString text;
    for (int i = 0; i < aValue.size(); ++i) {
        const QChar c = aValue.at(i);
        // A backslash at the very end has nothing to escape and is kept. For an unknown escape,
        // the last branch below drops the backslash and keeps the character, which also turns a
        // doubled backslash into one.
        if (c != QLatin1Char('\\') || i + 1 == aValue.size()) {
            text += c;
            continue;
        }
        const QChar next = aValue.at(++i);
        if (next == QLatin1Char('s'))
            text += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            text += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            text += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            text += QLatin1Char('\r');
        else
            text += next;
    }
    return text;
}
} // namespace

XdgLoginItems::XdgLoginItems(const QString& aFolder, const QHash<QString, Label>& aLabels)
    : iFolder(aFolder)
    , iLabels(aLabels)
{
}

XdgLoginItems::~XdgLoginItems() = default;

// The layers come off in the reverse order of writing: string escapes, then quotes, then "%%". The
// value "/opt/a\\$b 5%%" -x, quotes included, first becomes "/opt/a\$b 5%%" -x and ends as
// /opt/a$b 5%.
QString XdgLoginItems::ExecProgram(const QString& aExecValue)
{
    const QString exec = Unescape(aExecValue).trimmed();
    QString program;
    int i = 0;
    if (exec.startsWith(QLatin1Char('"'))) {
        // Inside quotes, a backslash escapes " ` $ and itself.
        for (i = 1; i < exec.size(); ++i) {
            const QChar c = exec.at(i);
            if (c == QLatin1Char('"'))
                return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
            if (c == QLatin1Char('\\') && i + 1 < exec.size())
                program += exec.at(++i);
            else
                program += c;
        }
        return QString(); // no closing quote
    }
    // Without quotes the first blank ends the program, so /opt/My App would give /opt/My.
    for (; i < exec.size() && !exec.at(i).isSpace(); ++i)
        program += exec.at(i);
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
}

bool XdgLoginItems::IsWritable(const QString& aText)
{
    for (const QChar c : aText) {
        const ushort code = c.unicode();
        if ((code < 0x20 && code != '\n' && code != '\r' && code != '\t') || code == 0x7F)
            return false;
    }
    return true;
}

QString XdgLoginItems::EscapeString(const QString& aValue)
{
    QString escaped;
    escaped.reserve(aValue.size());
    for (int i = 0; i < aValue.size(); ++i) {
        const QChar c = aValue.at(i);
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char(' ') && i == 0)
            escaped += QStringLiteral("\\s"); // a leading blank would be taken for the space after "="
        else
            escaped += c;
    }
    return escaped;
}

QString XdgLoginItems::ExecValue(const QString& aProgram)
{
    QString quoted;
    for (const QChar c : aProgram) {
        // Inside Exec quotes these four need a backslash. EscapeString() then doubles it, so $
        // stands in the file as \\$.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // The string escapes of the entry (line breaks and tabs included, so
    // that the value stays on its line), and "%" for the field codes.
    quoted = EscapeString(quoted);
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

QUrl XdgLoginItems::Resolve(const QByteArray& aEntry)
{
    // An entry may have further groups, such as its actions, with an Exec of their own; keys count
    // only under [Desktop Entry].
    bool inEntry = false;
    QString exec;
    for (const QByteArray& rawLine : aEntry.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry || line.startsWith(QLatin1Char('#')))
            continue;
        // The first "=" divides the line, so any later ones stay part of the value.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Hidden") && value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return QUrl();
        // The last Exec of the group wins, whereas Hidden=true ends the search wherever it stands.
        if (key == QLatin1String("Exec"))
            exec = value;
    }
    const QString program = ExecProgram(exec);
    // A bare command name would depend on the session's search path and gives no fixed location to
    // compare.
    if (program.isEmpty() || !QDir::isAbsolutePath(program))
        return QUrl();
    const QString bundle = ApplicationBundle::BundleOfExecutable(program);
    return bundle.isEmpty() ? QUrl::fromLocalFile(QDir::cleanPath(program)) : ApplicationBundle::FolderUrl(bundle);
}

bool XdgLoginItems::Snapshot(QVector<Item>& aItems, quint32& aSeed)
{
    aItems.clear();
    const QDir folder(iFolder);
    if (!folder.exists()) {
        // No folder yet: no items.
        aSeed = 0;
        // A missing folder is an empty list if its path is absolute; a relative path is a failure.
        return QDir::isAbsolutePath(iFolder);
    }
    // The seed is the folder's modification time in whole seconds, which moves when entries are
    // added or removed.
    aSeed = quint32(QFileInfo(iFolder).lastModified().toSecsSinceEpoch());
    const QStringList names = folder.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        Item item;
        item.handle = folder.filePath(name);
        QFile file(item.handle);
        // An oversized or unreadable file is still listed, with its handle and an empty URL, so
        // one bad entry does not fail the whole snapshot.
        if (file.size() <= kMaxEntrySize && file.open(QIODevice::ReadOnly))
            item.url = Resolve(file.readAll());
        aItems.append(item);
    }
    return true;
}

// The checks all come before mkpath(), so a refused application leaves neither a folder nor a file
// behind.
bool XdgLoginItems::InsertBeforeFirst(const QUrl& aUrl)
{
    if (!aUrl.isLocalFile())
        return false;
    const QString bundle = QDir::cleanPath(aUrl.toLocalFile());
    QString program = ApplicationBundle::Executable(bundle);
    if (program.isEmpty()) {
        // An application that is not there (yet): its program by name.
        QString name = QFileInfo(bundle).fileName();
        // A folder named just ".app" would leave no program name once the ending is cut off.
        if (!name.endsWith(QLatin1String(".app")) || name.size() <= 4)
            return false;
        name.chop(4);
        // For example, /opt/Foo.app gives /opt/Foo.app/Contents/MacOS/Foo.
        program = bundle + QStringLiteral("/Contents/MacOS/") + name;
    }
    const QString folderName = QFileInfo(bundle).fileName();
    QString base = folderName;
    base.chop(4); // ".app"
    Label label = iLabels.value(folderName);
    if (label.name.isEmpty())
        label = Label{base, QString(), QString()};
    // Control characters that no escape of the entry can carry: refused.
    if (!IsWritable(program) || !IsWritable(base) || !IsWritable(label.name) || !IsWritable(label.icon)
        || !IsWritable(label.comment))
        return false;
    if (!QDir().mkpath(iFolder))
        return false;
    QString path = QDir(iFolder).filePath(base + QStringLiteral(".desktop"));
    // With Foo.desktop taken, Foo-2.desktop is tried next, then Foo-3.desktop. The link test is
    // needed because exists() follows links and answers false for one whose target is gone.
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = QDir(iFolder).filePath(QStringLiteral("%1-%2.desktop").arg(base).arg(n));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // TryExec names the program as a plain string value (no quoting, no
    // field codes): once the program is gone (the package removed), the
    // session skips the entry instead of failing to start it.
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\n").arg(EscapeString(label.name));
    if (!label.icon.isEmpty())
        entry += QStringLiteral("Icon=%1\n").arg(EscapeString(label.icon));
    if (!label.comment.isEmpty())
        entry += QStringLiteral("Comment=%1\n").arg(EscapeString(label.comment));
    // Both values go into a single arg() call, so a "%2" inside the program's path is not taken
    // for a placeholder.
    entry += QStringLiteral("TryExec=%1\nExec=%2\nX-GNOME-Autostart-enabled=true\n")
                 .arg(EscapeString(program), ExecValue(program));
    file.write(entry.toUtf8());
    // commit() also reports an earlier failed write, so write() needs no check of its own. Until
    // it succeeds, nothing appears under the final name.
    return file.commit();
}

bool XdgLoginItems::Remove(const Item& aItem)
{
    return QFile::remove(aItem.handle);
}

bool XdgLoginItems::Synchronize()
{
    // Syncing the folder itself makes the added and removed names durable, not just the files'
    // contents. A folder that does not exist gives false.
    const int fd = ::open(QFile::encodeName(iFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}
