#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QByteArray>
#include <QString>

// One message of the browser channel: a four-character type, a 32-bit id and
// an optional XML payload. On the wire (see FlashDizidovion) it travels as
//
//   "VLNC" | type (4 bytes) | id (u32) | length L (u32) | L payload bytes | "VLVL"
//
// with the numbers big-endian. The message owns its payload. Messages are
// handed on by reference and never copied.
class VORLIXCARETAKERCORE_EXPORT FlashMessage
{
public:
    FlashMessage(const QString& aMessageType, quint32 aID);
    virtual ~FlashMessage();

    FlashMessage(const FlashMessage&) = delete;
    FlashMessage& operator=(const FlashMessage&) = delete;

    // Takes ownership of a newly made byte array; the content held before is
    // deleted. Null removes the content.
    void SetContent(QByteArray* aContent);
    // The payload; null when none was set.
    const QByteArray* GetContent() const { return iContent; }
    const QString& GetMessageType() const { return iMessageType; }
    quint32 GetID() const { return iID; }
    // The payload's size in bytes; 0 without payload.
    quint32 GetLength() const;

private:
    QString iMessageType;
    quint32 iID;
    QByteArray* iContent;
};
