#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

class FlashMessage;

// One accepted connection of the browser channel (see FlashServer). It
// writes frames (FlashMessage), collects the bytes it receives, cuts frames
// out of them and announces each message with messageReceived.
//
// Besides frames it answers two plain-text requests a browser may send on the
// same port:
// - a cross-domain policy request ("<policy-file-request" anywhere in what
//   was received): the policy XML followed by one NUL byte, sent again on
//   every later arrival;
// - a liveness probe, an HTTP GET of "/alive.js?callback=<name>": the
//   script "<name>();" as an HTTP answer, after which the connection closes
//   (flushed, never reset). Only names matching
//   ^[A-Za-z_$][A-Za-z0-9_$.]{0,127}$ are answered; any other request closes
//   the connection without an answer.
//
// A connection whose first bytes form an HTTP request line (a web page can
// make the browser POST to the port) only ever gets those two answers:
// frames are never taken from it, and any other request closes it.
//
// Frames (numbers big-endian): "VLNC", type (4 bytes, read up to the first
// NUL), id (u32), length L (u32), L payload bytes, "VLVL". Bytes before a
// start magic are dropped once a start magic has arrived; a frame whose
// announced end carries the end magic is whole, even when "VLVL" occurs in
// its payload; otherwise the first end magic ends it and a length that does
// not match is logged as "inproper message encoding" (0x0200008D) and the
// frame skipped. A buffer of exactly 8196 bytes without any start magic is
// emptied. At most kMaxBufferSize bytes wait in the buffer: a connection
// that sends more without forming frames is dropped with a warning.
//
// dropDizidovion asks the owner (FlashServer) to discard the connection.
// Main thread only.
class VORLIXCARETAKERCORE_EXPORT FlashDizidovion : public QTcpSocket
{
    Q_OBJECT
public:
    static constexpr int kMaxBufferSize = 1024 * 1024;
    // The read size handed to ReadDataIntoBuffer, and the size at which a
    // buffer without a start magic is emptied.
    static constexpr int kReadSize = 8196;
    // A probe without "callback=" is given up at this many bytes.
    static constexpr int kProbeLimit = 8197;
    static const char kStartMagic[];
    static const char kEndMagic[];

    FlashDizidovion(QObject* aParent, quint16 aPort);
    ~FlashDizidovion() override;

    // Writes one frame; true when every part was handed to the socket in
    // full. A failing part is logged (0x0200008C) and ends the writing.
    bool SendMessage(const FlashMessage& aMessage);
    // Four bytes, most significant first; true when all four were taken.
    bool WriteUInt32(quint32 aValue);
    // Appends the bytes the socket has available to the buffer; returns how
    // many were added.
    int ReadDataIntoBuffer(int aSize);
    // Cuts complete frames out of the buffer, emitting messageReceived for
    // each.
    void Parse();
    // The buffer's bytes at that position read as Latin-1 up to the first NUL.
    QString GetString(int aPosition, int aLength) const;
    // Four buffer bytes as an unsigned number, most significant first; 0 when
    // they lie outside the buffer.
    quint32 GetUInt32(int aPosition) const;
    // Bytes received and not consumed yet.
    int BufferSize() const { return iBuffer.size(); }
    // Every byte read from the socket so far.
    qint64 BytesReceived() const { return iBytesReceived; }
    quint16 Port() const { return iPort; }

    // The policy answer for a port: the XML text and one NUL byte.
    static QByteArray PolicyAnswer(quint16 aPort);
    static bool IsValidCallbackName(const QByteArray& aName);

signals:
    void messageReceived(const FlashMessage& aMessage);
    void dropDizidovion();

public slots:
    void onReadyRead();

private:
    enum class Kind { Undecided, Frames, Http };
    enum class FrameEnd { Whole, Arriving, Other };

    Kind Classify() const;
    void HandleLivenessProbe();
    // Clears the buffer, closes the socket (pending bytes still go out) and
    // asks the owner to discard the connection.
    void Drop();
    void Deliver(int aStart, quint32 aLength);

    quint16 iPort;
    QByteArray iBuffer;
    Kind iKind;
    qint64 iBytesReceived;
};
