#pragma once
// The program's windows on the test's X server, as the desktop sees them:
// found with xdotool, their class and icon read with xprop (x11-utils), and
// what the build's desktop entry says they should carry.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

// A value of the build's desktop entry's main group.
inline QString DesktopEntryValue(const QString& aKey)
{
    QFile file(QStringLiteral(RD_BINARY_DIR "/packaging/com.vorlix.RovantaDizidov.desktop"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("[Desktop Action"))
            break;
        if (line.startsWith(aKey.toUtf8() + '='))
            return QString::fromUtf8(line.mid(aKey.size() + 1));
    }
    return QString();
}

// The standard output of an X tool (xdotool, xprop), trimmed.
inline QString XTool(const char* aTool, const QStringList& aArguments)
{
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/") + QLatin1String(aTool), aArguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(5000);
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// The visible X windows of the process (xdotool).
inline QStringList VisibleWindowsOf(qint64 aPid)
{
    return XTool("xdotool", {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                             QString::number(aPid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What xprop says of a property of an X window (x11-utils).
inline QString WindowProperty(const QString& aWindow, const QStringList& aArguments)
{
    return XTool("xprop", QStringList{QStringLiteral("-id"), aWindow} + aArguments);
}

// The class part of a window's WM_CLASS.
inline QString WindowClass(const QString& aWindow)
{
    const QString line = WindowProperty(aWindow, {QStringLiteral("WM_CLASS")});
    const int end = line.lastIndexOf(QLatin1Char('"'));
    const int start = line.lastIndexOf(QLatin1Char('"'), end - 1);
    return start >= 0 && end > start ? line.mid(start + 1, end - start - 1) : QString();
}

// The window's icon of aSide pixels a side (_NET_WM_ICON, which holds each
// size as width, height and ARGB pixels); a null image when it has none of
// that size.
inline QImage WindowIcon(const QString& aWindow, int aSide)
{
    const QString text = WindowProperty(aWindow, {QStringLiteral("-notype"), QStringLiteral("-f"),
                                                  QStringLiteral("_NET_WM_ICON"), QStringLiteral("32c"),
                                                  QStringLiteral("_NET_WM_ICON")});
    const QStringList values = text.mid(text.indexOf(QLatin1Char('=')) + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int at = 0; at + 2 <= values.size();) {
        const int width = values.at(at).trimmed().toInt();
        const int height = values.at(at + 1).trimmed().toInt();
        at += 2;
        if (width <= 0 || height <= 0 || at + width * height > values.size())
            break;
        if (width == aSide && height == aSide) {
            QImage image(width, height, QImage::Format_ARGB32);
            for (int i = 0; i < width * height; ++i)
                image.setPixel(i % width, i / width, values.at(at + i).trimmed().toUInt());
            return image;
        }
        at += width * height;
    }
    return QImage();
}

// The icon of the desktop entry (the menu's), as the package installs it,
// at aSide pixels a side, as a window carries it: through the premultiplied
// pixels of the framework's pixmaps, which round the colours of nearly
// transparent pixels.
inline QImage MenuEntryIcon(int aSide)
{
    return QImage(QStringLiteral(RD_BINARY_DIR "/packaging/icons/%1x%1/apps/com.vorlix.RovantaDizidov.png").arg(aSide))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .convertToFormat(QImage::Format_ARGB32);
}

// The maker's logo as the build renders it (the window icon of the
// settings window), at aSide pixels a side (32 or 64), as a window carries
// it.
inline QImage MakersLogoIcon(int aSide)
{
    return QImage(QStringLiteral(RD_BINARY_DIR "/Sources/RovantaDizidov/artwork/RovantaDizidovArtwork/images/%1")
                      .arg(aSide == 64 ? QStringLiteral("VorlixLogo@2x.png") : QStringLiteral("VorlixLogo.png")))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .convertToFormat(QImage::Format_ARGB32);
}
