/*
 * Runs one browser connection over a TCP socket, turning its bytes into messages and messages into
 * bytes. Each arrival is appended to one buffer, which is checked for size, then for a policy
 * request, and then classified as frames or HTTP. The classification is kept once made, so later
 * bytes cannot turn an HTTP connection into a frame source. Parse cuts frames out of the buffer
 * and Deliver announces them, while receivers may change that same buffer during the signal. Drop
 * ends the connection from every path that gives up on it.
 */
#include "FlashDizidovion.h"

#include "FlashMessage.h"
#include "Log.h"
#include "LogRedaction.h"
#include "MakerNames.h"

#include <QRegularExpression>
#include <QtEndian>

#include <cstring>

const char FlashDizidovion::kStartMagic[] = "VLNC";
const char FlashDizidovion::kEndMagic[] = "VLVL";

namespace
{
// Magic 4, type 4, id 4 and length 4 bytes: the fields start at offsets 0, 4, 8 and 12, the
// payload at 16.
constexpr int kHeaderSize = 16;
// The magic arrays also hold a closing NUL, so writes and compares pass this count to leave it
// out.
constexpr int kMagicSize = 4;
// Qt's own read buffer per connection; every arrival is read whole into the
// frame buffer, so this bounds one arrival.
constexpr qint64 kSocketReadBuffer = 64 * 1024;
// Longest method token taken for the start of an HTTP request line.
constexpr int kMaxMethodLength = 32;

bool IsTokenChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Pads to eight digits: 16 gives 0x00000010.
QString Hex(unsigned aValue)
{
    return QStringLiteral("0x%1").arg(aValue, 8, 16, QLatin1Char('0'));
}
} // namespace

FlashDizidovion::FlashDizidovion(QObject* aParent, quint16 aPort)
    : QTcpSocket(aParent)
    , iPort(aPort)
    , iKind(Kind::Undecided)
    , iBytesReceived(0)
{
    setReadBufferSize(kSocketReadBuffer);
    connect(this, &QIODevice::readyRead, this, &FlashDizidovion::onReadyRead);
}

FlashDizidovion::~FlashDizidovion() = default;

// Goes through a byte array so that the order does not depend on the host: 0x10000 is sent as 00
// 01 00 00.
bool FlashDizidovion::WriteUInt32(quint32 aValue)
{
    uchar bytes[4];
    qToBigEndian(aValue, bytes);
    return write(reinterpret_cast<const char*>(bytes), 4) == 4;
}

bool FlashDizidovion::SendMessage(const FlashMessage& aMessage)
{
    if (write(kStartMagic, kMagicSize) != kMagicSize) {
        RD_ERROR(0x0200008C, ErrorExtras::None(), QStringLiteral("failed to opening magic numbers"));
        return false;
    }
    // Sent without padding or cutting, so the type must have exactly four characters; otherwise
    // the id and length would not sit at offsets 8 and 12 for the reader.
    const QByteArray type = aMessage.GetMessageType().toLatin1();
    if (write(type) != type.size()) {
        RD_ERROR(0x0200008C, ErrorExtras::None(), QStringLiteral("failed to write message type"));
        return false;
    }
    if (!WriteUInt32(aMessage.GetID())) {
        RD_ERROR(0x0200008C, ErrorExtras::None(), QStringLiteral("failed to write id"));
        return false;
    }
    const quint32 length = aMessage.GetLength();
    if (!WriteUInt32(length)) {
        RD_ERROR(0x0200008C, ErrorExtras::None(), QStringLiteral("failed to write message length"));
        return false;
    }
    if (length == 0) {
        RD_TRACE(QStringLiteral("MessageType: %1").arg(aMessage.GetMessageType()));
    } else {
        // A length above zero implies content, so the pointer is not null here.
        const QByteArray& content = *aMessage.GetContent();
        RD_TRACE(QStringLiteral("MessageType: %1, Length: %2, Content: %3")
                     .arg(aMessage.GetMessageType())
                     .arg(length)
                     .arg(LogRedaction::XmlTokens(content)));
        if (write(content) != content.size()) {
            RD_ERROR(0x0200008C, ErrorExtras::None(), QStringLiteral("failed to write message"));
            return false;
        }
    }
    if (write(kEndMagic, kMagicSize) != kMagicSize) {
        RD_ERROR(0x0200008C, ErrorExtras::None(), QStringLiteral("failed to closing magic numbers"));
        return false;
    }
    return true;
}

int FlashDizidovion::ReadDataIntoBuffer(int aSize)
{
    // The size is ignored; the loop takes what is there in pieces of up to 64 KiB. It stops once
    // the buffer exceeds kMaxBufferSize, so the buffer can pass the limit by at most one piece,
    // which is how onReadyRead notices the excess.
    Q_UNUSED(aSize)
    int added = 0;
    while (bytesAvailable() > 0 && iBuffer.size() <= kMaxBufferSize) {
        const QByteArray data = read(qMin<qint64>(bytesAvailable(), kSocketReadBuffer));
        // A read that yields nothing must end the loop, or it would spin while bytes are still
        // reported as available.
        if (data.isEmpty())
            break;
        iBuffer.append(data);
        added += data.size();
        iBytesReceived += data.size();
    }
    return added;
}

QString FlashDizidovion::GetString(int aPosition, int aLength) const
{
    QByteArray bytes = iBuffer.mid(aPosition, aLength);
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(bytes);
}

quint32 FlashDizidovion::GetUInt32(int aPosition) const
{
    // Widened to 64 bits so that a position near the int limit cannot overflow. The 0 returned
    // here looks the same as a stored 0, so callers must check the range when the difference
    // matters.
    if (aPosition < 0 || qint64(aPosition) + 4 > iBuffer.size())
        return 0;
    return qFromBigEndian<quint32>(iBuffer.constData() + aPosition);
}

QByteArray FlashDizidovion::PolicyAnswer(quint16 aPort)
{
    QByteArray answer = QByteArrayLiteral("<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"*.");
    answer += RVL_GLOBALS::gMakerDomain;
    answer += "\" to-ports=\"" + QByteArray::number(aPort) + "\"/></cross-domain-policy>";
    answer.append('\0');
    return answer;
}

bool FlashDizidovion::IsValidCallbackName(const QByteArray& aName)
{
    // Every byte that will be sent is checked: a NUL or a line end must not
    // end the test early.
    if (aName.isEmpty() || aName.size() > 128)
        return false;
    for (int i = 0; i < aName.size(); ++i) {
        const char c = aName.at(i);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
        const bool later = (c >= '0' && c <= '9') || c == '.';
        // Digits and dots are allowed from the second character on: "a1" and "a.b" pass, "1a" and
        // ".a" fail.
        if (!letter && !(i > 0 && later))
            return false;
    }
    return true;
}

// Works on the start of the buffer only and changes nothing. Undecided means that more bytes are
// needed, as with "VL" or "POS"; "POST / HTTP/1.1" gives Http once its line feed has arrived.
FlashDizidovion::Kind FlashDizidovion::Classify() const
{
    // A frame, or anything that cannot begin an HTTP request line, is taken
    // as frames; "method SP target SP HTTP/x.y" as HTTP. A web page cannot
    // make a browser start a connection with "VLNC".
    if (iBuffer.startsWith(kStartMagic))
        return Kind::Frames;
    int method = 0;
    while (method < iBuffer.size() && method <= kMaxMethodLength && IsTokenChar(iBuffer.at(method)))
        ++method;
    // The whole buffer is token characters so far. Up to 32 may still grow into a method; a 33rd
    // rules that out.
    if (method == iBuffer.size())
        return method <= kMaxMethodLength ? Kind::Undecided : Kind::Frames;
    if (method == 0 || method > kMaxMethodLength || iBuffer.at(method) != ' ')
        return Kind::Frames;
    const int lineEnd = iBuffer.indexOf('\n');
    // A request line still open at kProbeLimit bytes is called HTTP, and onReadyRead then drops it
    // for having no line end.
    if (lineEnd < 0)
        return iBuffer.size() >= kProbeLimit ? Kind::Http : Kind::Undecided;
    static const QRegularExpression requestLine(QStringLiteral("^[^ ]+ [^ ]+ HTTP/[0-9]\\.[0-9]\\r?$"));
    return requestLine.match(QString::fromLatin1(iBuffer.left(lineEnd))).hasMatch() ? Kind::Http : Kind::Frames;
}

void FlashDizidovion::onReadyRead()
{
    // After Drop the socket may still be closing; late bytes are read and thrown away so that they
    // start no new parsing.
    if (state() != ConnectedState) {
        readAll();
        return;
    }
    ReadDataIntoBuffer(kReadSize);
    if (iBuffer.size() > kMaxBufferSize) {
        RD_WARNING(QStringLiteral("More than %1 bytes wait without forming a message; dropping the connection from port %2")
                       .arg(kMaxBufferSize)
                       .arg(peerPort()));
        Drop();
        return;
    }
    // Checked before classification, so a policy request is answered whatever kind the connection
    // has.
    if (iBuffer.contains("<policy-file-request")) {
        RD_INFO(QStringLiteral("policy-file-request"));
        write(PolicyAnswer(iPort));
        return;
    }
    if (iKind == Kind::Undecided)
        iKind = Classify();
    switch (iKind) {
    case Kind::Undecided:
        return;
    case Kind::Http: {
        const int lineEnd = iBuffer.indexOf('\n');
        // Only the request line counts: the probe path in a header or body does not make the
        // request a probe.
        if (lineEnd >= 0 && iBuffer.left(lineEnd).contains("/alive.js?")) {
            HandleLivenessProbe();
        } else {
            RD_WARNING(QStringLiteral("An HTTP request that is no liveness probe; closing the connection from port %1")
                           .arg(peerPort()));
            Drop();
        }
        return;
    }
    case Kind::Frames:
        if (iBuffer.contains("/alive.js?"))
            HandleLivenessProbe();
        else
            Parse();
        return;
    }
}

// Waits by returning with the buffer untouched, so the next arrival searches again from the
// beginning. For "GET /alive.js?callback=cb&_=1 HTTP/1.1" the name is first "cb&_=1", then "cb",
// and the answer's body is "cb();" with length 5.
void FlashDizidovion::HandleLivenessProbe()
{
    const int probe = iBuffer.indexOf("/alive.js?");
    const int callback = iBuffer.indexOf("callback=", probe);
    if (callback < 0) {
        if (iBuffer.size() >= kProbeLimit) {
            RD_DEBUG(QStringLiteral("liveness probe without a callback"));
            Drop();
        }
        return;
    }
    const QByteArray rest = iBuffer.mid(callback + int(qstrlen("callback=")));
    const int blank = rest.indexOf(' ');
    // Without the blank after the target the name may be cut short, so wait for more.
    if (blank < 0)
        return;
    QByteArray name = rest.left(blank);
    if (!rest.startsWith('&')) {
        for (int amp = name.indexOf('&'); amp >= 0; amp = name.indexOf('&', amp + 1)) {
            // A bare ampersand starts the next parameter and ends the name; one written as "&amp;"
            // does not.
            if (!name.mid(amp).startsWith("&amp;")) {
                name.truncate(amp);
                break;
            }
        }
    }
    // A name in encoded quotes is unwrapped: "%22cb%22" becomes "cb%22", then "cb". Six characters
    // are the least accepted here, and "%22%22" is refused below as empty. A missing closing quote
    // leaves the rest as the name.
    if (name.startsWith("%22")) {
        if (name.size() < 6) {
            RD_DEBUG(QStringLiteral("quoted callback too short"));
            Drop();
            return;
        }
        name.remove(0, 3);
        const int quote = name.indexOf("%22");
        if (quote == 0) {
            RD_DEBUG(QStringLiteral("empty quoted callback"));
            Drop();
            return;
        }
        if (quote > 0)
            name.truncate(quote);
    }
    // Must come after all cutting, since exactly these bytes are echoed as script.
    if (!IsValidCallbackName(name)) {
        RD_WARNING(QStringLiteral("Refusing a liveness probe whose callback is no plain script name (%1 bytes)")
                       .arg(name.size()));
        Drop();
        return;
    }
    const QByteArray body = name + "();";
    QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nContent-Type: text/javascript\r\nConnection: close\r\n\r\n";
    answer += body;
    write(answer);
    iBuffer.clear();
    flush();
    RD_TRACE(QStringLiteral("answered liveness probe"));
    Drop();
}

// The buffer is emptied first, so a Parse still running below sees the size change and stops. The
// signal is sent even when the socket is no longer connected. Callers return right after it.
void FlashDizidovion::Drop()
{
    iBuffer.clear();
    if (state() == ConnectedState)
        disconnectFromHost();
    emit dropDizidovion();
}

// Expects a whole frame at aStart. The message lives on this stack frame, so receivers may use the
// reference and its payload only during the signal.
void FlashDizidovion::Deliver(int aStart, quint32 aLength)
{
    FlashMessage message(GetString(aStart + 4, 4), GetUInt32(aStart + 8));
    RD_TRACE(QStringLiteral("MessageType: %1").arg(message.GetMessageType()));
    if (aLength != 0) {
        message.SetContent(new QByteArray(iBuffer.mid(aStart + kHeaderSize, int(aLength))));
        RD_TRACE(QStringLiteral("Content: %1").arg(LogRedaction::XmlTokens(*message.GetContent())));
    }
    emit messageReceived(message);
}

void FlashDizidovion::Parse()
{
    // Frames are consumed by moving a position; the buffer is shortened once
    // at the end, so that many frames in one arrival cost linear time.
    int position = 0;
    while (position < iBuffer.size()) {
        const int size = iBuffer.size();
        const int start = iBuffer.indexOf(kStartMagic, position);
        if (start < 0) {
            // Moving to the end discards exactly kReadSize remaining bytes; any other amount stays
            // for the next arrival.
            if (size - position == kReadSize)
                position = size;
            break;
        }
        // The announced end carries the end magic: a whole frame.
        qint64 announcedEnd = -1;
        if (qint64(start) + kHeaderSize <= size) {
            // Computed in 64 bits, since the length can be any 32-bit value. With start 0 and
            // length 5 the end magic is expected at 21 and the next frame at 25.
            announcedEnd = qint64(start) + kHeaderSize + GetUInt32(start + 12);
            if (announcedEnd + kMagicSize <= size
                && std::memcmp(iBuffer.constData() + announcedEnd, kEndMagic, kMagicSize) == 0) {
                const quint32 length = GetUInt32(start + 12);
                const int next = int(announcedEnd) + kMagicSize;
                Deliver(start, length);
                // A receiver that drops the connection empties the buffer; the old position would
                // then no longer fit, so nothing more is removed.
                if (iBuffer.size() != size)
                    return; // the buffer changed under the receiver
                position = next;
                continue;
            }
        }
        const int end = iBuffer.indexOf(kEndMagic, position);
        // Either no end magic has arrived (-1), and the frame waits at the front, or one lies
        // before the start magic and the loop goes round again from the start.
        if (end < start) {
            // Drop what lies before the start magic. An end magic among the
            // dropped bytes says nothing of the frame that now begins the
            // buffer: look at it at once.
            position = start;
            if (end >= 0)
                continue;
            break;
        }
        // No frame can end inside its own header, so the search resumes behind this end magic:
        // start 0 and end 8 give position 12.
        if (end < start + kHeaderSize) {
            position = end + kMagicSize;
            continue;
        }
        // The first end magic lies inside the announced payload of a frame
        // that has not all arrived: unless a start magic follows it (a frame
        // with a wrong length, then the next frame), wait for the rest.
        if (announcedEnd >= 0 && announcedEnd + kMagicSize > size
            && announcedEnd + kMagicSize - start <= kMaxBufferSize) {
            const QByteArray after = iBuffer.mid(end + kMagicSize, kMagicSize);
            if (after.isEmpty() || !QByteArray(kStartMagic).startsWith(after)) {
                position = start;
                break;
            }
        }
        // The end magic lies behind the full header here, so the logged length is one that was
        // really received.
        RD_ERROR(0x0200008D, ErrorExtras::None(), QStringLiteral("inproper message encoding"));
        RD_TRACE(QStringLiteral("length %1 at %2, end magic at %3").arg(Hex(GetUInt32(start + 12))).arg(start).arg(end));
        position = end + kMagicSize;
    }
    if (position > 0)
        iBuffer.remove(0, qMin(position, iBuffer.size()));
}
