/*
 * Turns a date text into a QDateTime by trying formats in a fixed order and returning the first
 * valid result. The listed formats come first, read with the C locale, then six forms built into
 * Qt. The optional aMatch tells the caller which group accepted the text.
 */
#include "HttpDate.h"

#include <QLocale>

namespace {

// Order matters, as the first format that accepts a text wins. The quoted 'GMT' is matched as
// plain text and sets no zone, so 10:00:00 GMT becomes 10:00:00 local time.
const char* const kKnownFormats[] = {
    "ddd, dd MMM yyyy HH:mm:ss 'GMT'",
    "yyyy dd MMM, HH:mm:ss 'GMT'",
    "MMMM dd, YYYY hh:mm:ss AP 'GMT+'HH:MM",
    "MMMM dd, YYYY hh:mm:ss ap 'GMT+'HH:MM",
    "MMMM dd, YYYY h:mm:ss AP 'GMT+'HH:MM",
    "MMMM dd, YYYY h:mm:ss ap 'GMT+'HH:MM",
    "MMMM dd, YYYY h:mm:ss AP 'GMT-'HH:MM",
    "MMMM dd, YYYY h:mm:ss ap 'GMT-'HH:MM",
    "MMMM dd, YYYY h:mm:ss ap Z-HH:MM",
    "MMMM dd, YYYY h:mm:ss ap Z+HH:MM",
    "MMMM dd, YYYY h:mm:ss AP Z-HH:MM",
    "MMMM dd, YYYY h:mm:ss AP Z+HH:MM",
    "yyyy MMM dd, HH:mm:ss 'GMT'",
    "yyyy MMM dd, H:mm:ss 'GMT'",
    "YYYY-MM-DDThh:mm:ssZ-HH:MM",
    "YYYY-MM-DDThh:mm:ssZ+HH:MM",
};

} // namespace

QDateTime HttpDate::Parse(const QString& aText, Match* aMatch)
{
    // Set before the early return, so the caller's variable is defined on failure too.
    if (aMatch)
        *aMatch = NoMatch;
    if (aText.isEmpty())
        return QDateTime();

    // Fixes month and day names to English, whatever the user's language.
    const QLocale c(QLocale::C);
    for (const char* format : kKnownFormats) {
        const QDateTime result = c.toDateTime(aText, QString::fromLatin1(format));
        if (result.isValid()) {
            if (aMatch)
                *aMatch = KnownFormat;
            return result;
        }
    }

    // The framework's text and ISO forms, then the short and long forms of
    // the system locale and of the default locale.
    for (int form = 0; form < 6; ++form) {
        QDateTime result;
        // Cases 2 to 5 depend on the locale settings, so a text accepted on one machine may fail
        // on another.
        switch (form) {
        case 0: result = QDateTime::fromString(aText, Qt::TextDate); break;
        case 1: result = QDateTime::fromString(aText, Qt::ISODate); break;
        case 2: result = QLocale::system().toDateTime(aText, QLocale::ShortFormat); break;
        case 3: result = QLocale::system().toDateTime(aText, QLocale::LongFormat); break;
        case 4: result = QLocale().toDateTime(aText, QLocale::ShortFormat); break;
        default: result = QLocale().toDateTime(aText, QLocale::LongFormat); break;
        }
        if (result.isValid()) {
            if (aMatch)
                *aMatch = BuiltInFormat;
            return result;
        }
    }
    return QDateTime();
}
