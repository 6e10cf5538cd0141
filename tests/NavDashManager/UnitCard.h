#pragma once
// UnitCard: an in-dash unit's memory card for a test, made at run time: the
// identification files of a unit as an ext3 image (mke2fs -d), split into
// parts "VORLIX.000", "VORLIX.001", ... in a card folder of its own, which
// the unit's device record names as its volume.
//
// StubChecker: a checker for the check's time limits and outcomes, a small
// script that records each run's arguments in "runs" and answers the exit
// codes listed in "codes", one per run; "hang" makes it run until it is
// asked to end (it notes "terminated" in "runs" then), "deaf" until it is
// killed, "signal1" end by signal 1 (a crash whose number reads as exit code
// 1). It lets SIGTERM through only once it has taken it in hand: started
// with SIGTERM blocked (see tst_Ext3Thread), it answers a request to end as
// its code says however early the request comes, never by the default
// death of a process not yet set up.
#include "CardImageFixture.h"
#include "DeviceNavInDashV3.h"
#include "ImageFileProperties.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>

namespace UnitCard
{
inline const QString& Muid()
{
    static const QString muid = QStringLiteral("unit42ab");
    return muid;
}

// The files of an identifiable unit: lower-case MUID with a line end, a
// supported brand, a status id of three bytes, personal content.
inline QMap<QString, QByteArray> Files()
{
    const QString unit = QStringLiteral("device/") + Muid() + QLatin1Char('/');
    return {
        {QStringLiteral("rsid.dat"), "AB12CD\r\n"},
        {QStringLiteral("version.dat"), "4.2.1\n"},
        {QStringLiteral("device/device.dat"), Muid().toLatin1() + "\n"},
        {unit + QStringLiteral("brand.xml"),
         "<?xml version=\"1.0\"?><card><brand><vehicle brand=\"Kestrin Motors\" model=\"K5\" oem=\"KM&amp;Co\"/>"
         "</brand></card>"},
        {unit + QStringLiteral("statusid.enc"), "abc"},
        {unit + QStringLiteral("personal/index.html"), "<html/>"},
        {QStringLiteral("personal/.hidden/"), QByteArray()},
        {QStringLiteral("personal/maps/"), QByteArray()},
    };
}

// Makes the card in folder aName of the fixture (image of aBytes in parts of
// aStride); the card folder, or empty.
inline QString Make(CardImageFixture& aFixture, const QMap<QString, QByteArray>& aFiles, const QString& aName,
                    qint64 aBytes = 8 << 20, qint64 aStride = 3 << 20)
{
    const QString first = aFixture.MakeCard(aFiles, aBytes, aStride, 1024, aName);
    return first.isEmpty() ? QString() : QFileInfo(first).absolutePath();
}

// A record of an in-dash unit whose volume is aFolder.
inline DeviceNavInDashV3 Record(const QString& aFolder)
{
    DeviceNavInDashV3 record(DeviceNav(L"", L"usb-indash-1", 0x7E2D, 0x1000));
    record.SetPath(aFolder.toStdWString());
    return record;
}

// The parts in the folder, in number order.
inline QStringList Parts(const QString& aFolder)
{
    return CardImageFixture::Parts(aFolder);
}

inline bool AllLocked(const QString& aFolder, bool aLocked)
{
    const QStringList parts = Parts(aFolder);
    for (const QString& part : parts) {
        if (ImageFileProperties::IsLocked(part) != aLocked)
            return false;
    }
    return !parts.isEmpty();
}

inline void Lock(const QString& aFolder, bool aLocked)
{
    for (const QString& part : Parts(aFolder)) {
        QFile file(part);
        file.setPermissions(aLocked ? QFile::ReadOwner | QFile::ReadGroup : QFile::ReadOwner | QFile::WriteOwner);
    }
}
} // namespace UnitCard

class StubChecker
{
public:
    // aCodes: one exit code per run, or "hang" / "deaf".
    StubChecker(const QString& aFolder, const QStringList& aCodes)
        : iFolder(aFolder)
    {
        QDir().mkpath(aFolder);
        QFile codes(File(QStringLiteral("codes")));
        codes.open(QIODevice::WriteOnly);
        codes.write(aCodes.join(QLatin1Char('\n')).toLatin1() + "\n");
        QFile script(Path());
        script.open(QIODevice::WriteOnly);
        script.write(
            "#!/usr/bin/perl\n"
            "use strict;\n"
            "use warnings;\n"
            "use File::Basename ();\n"
            "use POSIX ();\n"
            "chdir(File::Basename::dirname($0)) or exit 99;\n"
            "sub note { open(my $f, '>>', $_[0]) or exit 99; print $f \"$_[1]\\n\"; close($f); }\n"
            "note('runs', join(' ', @ARGV));\n"
            "open(my $r, '<', 'runs') or exit 99;\n"
            "my $n = () = <$r>;\n"
            "open(my $c, '<', 'codes') or exit 99;\n"
            "my @codes = <$c>;\n"
            "chomp(@codes);\n"
            "my $what = $codes[$n - 1] // '';\n"
            "if ($what eq 'hang') { $SIG{TERM} = sub { note('runs', 'terminated'); exit 32; }; }\n"
            "elsif ($what eq 'deaf') { $SIG{TERM} = 'IGNORE'; }\n"
            "POSIX::sigprocmask(POSIX::SIG_UNBLOCK(), POSIX::SigSet->new(POSIX::SIGTERM()));\n"
            "if ($what eq 'hang' || $what eq 'deaf') {\n"
            "    note('state', 'started');\n"
            "    select(undef, undef, undef, 0.02) while 1;\n"
            "}\n"
            "if ($what eq 'signal1') { $SIG{HUP} = 'DEFAULT'; kill('HUP', $$); select(undef, undef, undef, 1) while 1; }\n"
            "exit($what =~ /^[0-9]+$/ ? $what : 2);\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString Path() const { return File(QStringLiteral("e2fsck")); }
    // The argument lines of the runs so far (and "terminated").
    QStringList Runs() const
    {
        QFile runs(File(QStringLiteral("runs")));
        if (!runs.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(runs.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Whether a hanging run has begun.
    bool Started() const { return QFile::exists(File(QStringLiteral("state"))); }

private:
    QString File(const QString& aName) const { return iFolder + QLatin1Char('/') + aName; }
    QString iFolder;
};
