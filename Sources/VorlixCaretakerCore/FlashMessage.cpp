/*
 * Keeps one message's type, id and payload, with the payload owned from SetContent until it is
 * replaced or the message is destroyed.
 */
#include "FlashMessage.h"

FlashMessage::FlashMessage(const QString& aMessageType, quint32 aID)
    : iMessageType(aMessageType)
    , iID(aID)
    , iContent(nullptr)
{
}

FlashMessage::~FlashMessage()
{
    delete iContent;
}

void FlashMessage::SetContent(QByteArray* aContent)
{
    // Setting the same array again must not delete it.
    if (aContent == iContent)
        return;
    delete iContent;
    iContent = aContent;
}

quint32 FlashMessage::GetLength() const
{
    return iContent ? quint32(iContent->size()) : 0;
}
