/*
 * Converts the tray and menu structures to and from D-Bus arguments and turns a QIcon into
 * pictures ready to send. The stream operators come in pairs: a writer and its reader go through
 * the fields in the same order, and that order is the wire signature, so a change to one has to be
 * made in the other. Qt reaches the operators through the type registration, which must have run
 * before such a value is marshalled. The icon conversion stands apart and just fills the image
 * structure.
 */
#include "StatusNotifierTypes.h"

#include <QDBusMetaType>
#include <QIcon>
#include <QImage>
#include <QtEndian>

#include <algorithm>

QDBusArgument& operator<<(QDBusArgument& aArgument, const StatusNotifierImage& aImage)
{
    aArgument.beginStructure();
    aArgument << aImage.width << aImage.height << aImage.pixels;
    aArgument.endStructure();
    return aArgument;
}

const QDBusArgument& operator>>(const QDBusArgument& aArgument, StatusNotifierImage& aImage)
{
    aArgument.beginStructure();
    aArgument >> aImage.width >> aImage.height >> aImage.pixels;
    aArgument.endStructure();
    return aArgument;
}

QDBusArgument& operator<<(QDBusArgument& aArgument, const StatusNotifierToolTip& aToolTip)
{
    aArgument.beginStructure();
    aArgument << aToolTip.iconName << aToolTip.images << aToolTip.title << aToolTip.description;
    aArgument.endStructure();
    return aArgument;
}

const QDBusArgument& operator>>(const QDBusArgument& aArgument, StatusNotifierToolTip& aToolTip)
{
    aArgument.beginStructure();
    aArgument >> aToolTip.iconName >> aToolTip.images >> aToolTip.title >> aToolTip.description;
    aArgument.endStructure();
    return aArgument;
}

// The entries go as variants, each holding the same structure.
QDBusArgument& operator<<(QDBusArgument& aArgument, const DBusMenuLayoutItem& aItem)
{
    aArgument.beginStructure();
    aArgument << aItem.id << aItem.properties;
    // Naming the element type lets an entry without children still send a typed empty array, "av".
    // D-Bus signatures cannot be recursive, hence the variant around a child; marshalling it comes
    // back to this operator for the next level down.
    aArgument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : aItem.children)
        aArgument << QDBusVariant(QVariant::fromValue(child));
    aArgument.endArray();
    aArgument.endStructure();
    return aArgument;
}

const QDBusArgument& operator>>(const QDBusArgument& aArgument, DBusMenuLayoutItem& aItem)
{
    aArgument.beginStructure();
    aArgument >> aItem.id >> aItem.properties;
    // Decoding into an item that already has children replaces them instead of appending to them.
    aItem.children.clear();
    aArgument.beginArray();
    while (!aArgument.atEnd()) {
        QDBusVariant variant;
        aArgument >> variant;
        // A structure inside a variant arrives still packed as a QDBusArgument; the call below
        // unpacks it with this same operator, one level deeper.
        const QDBusArgument child = variant.variant().value<QDBusArgument>();
        DBusMenuLayoutItem item;
        child >> item;
        aItem.children << item;
    }
    aArgument.endArray();
    aArgument.endStructure();
    return aArgument;
}

QDBusArgument& operator<<(QDBusArgument& aArgument, const DBusMenuItemProperties& aItem)
{
    aArgument.beginStructure();
    aArgument << aItem.id << aItem.properties;
    aArgument.endStructure();
    return aArgument;
}

const QDBusArgument& operator>>(const QDBusArgument& aArgument, DBusMenuItemProperties& aItem)
{
    aArgument.beginStructure();
    aArgument >> aItem.id >> aItem.properties;
    aArgument.endStructure();
    return aArgument;
}

QDBusArgument& operator<<(QDBusArgument& aArgument, const DBusMenuEvent& aEvent)
{
    aArgument.beginStructure();
    aArgument << aEvent.id << aEvent.eventId << aEvent.data << aEvent.timestamp;
    aArgument.endStructure();
    return aArgument;
}

const QDBusArgument& operator>>(const QDBusArgument& aArgument, DBusMenuEvent& aEvent)
{
    aArgument.beginStructure();
    aArgument >> aEvent.id >> aEvent.eventId >> aEvent.data >> aEvent.timestamp;
    aArgument.endStructure();
    return aArgument;
}

void RegisterStatusNotifierTypes()
{
    // The initializer of a local static runs once, even when several threads call, so a repeated
    // call costs next to nothing.
    static const bool registered = [] {
        qDBusRegisterMetaType<StatusNotifierImage>();
        qDBusRegisterMetaType<StatusNotifierImageList>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        return true;
    }();
    Q_UNUSED(registered)
}

StatusNotifierImageList StatusNotifierImages(const QIcon& aIcon, int aLargest)
{
    StatusNotifierImageList images;
    if (aIcon.isNull())
        return images;
    QList<QSize> sizes = aIcon.availableSizes();
    if (sizes.isEmpty())
        sizes = {QSize(22, 22), QSize(64, 64)};
    std::sort(sizes.begin(), sizes.end(), [](const QSize& aLeft, const QSize& aRight) { return aLeft.width() < aRight.width(); });
    QList<QSize> done;
    for (const QSize& size : qAsConst(sizes)) {
        // One side over the limit is enough to drop a size: with aLargest 64, 64x64 stays and
        // 100x20 goes. If no size fits, the list comes back empty.
        if (size.width() > aLargest || size.height() > aLargest)
            continue;
        // ARGB32 gives four bytes a pixel with colours not multiplied by alpha, which the copy
        // loop below relies on.
        const QImage image = aIcon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        // An icon hands out a smaller picture when it has none of the size
        // asked: each size goes once.
        if (image.isNull() || done.contains(image.size()))
            continue;
        done << image.size();
        StatusNotifierImage picture;
        // The size is taken from the picture received, not from the size asked for, so it agrees
        // with the pixel count.
        picture.width = image.width();
        picture.height = image.height();
        // Sized in full before the pointer is taken, as a later resize could move the bytes. A
        // 22x22 picture needs 22 * 22 * 4 = 1936.
        picture.pixels.resize(image.width() * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(picture.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            // Each pixel is a number in the machine's own byte order. Opaque 0xFF102030 has to go
            // out as FF 10 20 30, whereas a plain copy on a little-endian machine would send 30 20
            // 10 FF.
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        images << picture;
    }
    return images;
}
