/*
 * Answers each question by streaming the document once and testing the value that ValueOf gives
 * for its start elements. The progress and error questions stop at the first match; the success
 * question works the other way round and stops at the first element that does not match.
 */
#include "JobStatus.h"

#include "BoundedXmlReader.h"

#include <QXmlStreamReader>

namespace
{
QString ValueOf(const QXmlStreamReader& aReader)
{
    if (aReader.name() == QLatin1String("job"))
        return aReader.attributes().value(QLatin1String("status")).toString();
    if (aReader.name() == QLatin1String("jobprogress"))
        return aReader.attributes().value(QLatin1String("state")).toString();
    // An element of another name gets a null value, which equals none of the words, so in
    // JobSuccess it makes the answer false.
    return QString();
}

bool Is(const QString& aValue, const char* aWord)
{
    return aValue.compare(QLatin1String(aWord), Qt::CaseInsensitive) == 0;
}

template <class Match>
bool AnyElement(const QString& aDocument, Match aMatch)
{
    BoundedXmlReader reader(aDocument);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && aMatch(ValueOf(reader)))
            return true;
    }
    return false;
}
} // namespace

bool JobStatus::JobInProgress(const QString& aDocument)
{
    return AnyElement(aDocument, [](const QString& aValue) {
        return Is(aValue, "pending") || Is(aValue, "in-progress") || Is(aValue, "processing");
    });
}

bool JobStatus::JobError(const QString& aDocument)
{
    return AnyElement(aDocument, [](const QString& aValue) { return Is(aValue, "error"); });
}

bool JobStatus::JobSuccess(const QString& aDocument)
{
    BoundedXmlReader reader(aDocument);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && !Is(ValueOf(reader), "success"))
            return false;
    }
    // The loop also ends on an XML error, so a document cut off after some successes must be told
    // apart here.
    return !reader.hasError();
}
