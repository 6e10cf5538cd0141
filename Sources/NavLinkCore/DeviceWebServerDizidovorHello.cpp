// The device web server's hello reply (identity, service host, rescue mode,
// vehicle fragment) and the link test of the device's network adapter.
#include "DeviceWebServerDizidovor.h"

#include "BoundedXmlReader.h"
#include "DeviceNavEthernet.h"
#include "DeviceRequest.h"
#include "DeviceStatusDocument.h"
#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "Log.h"
#include "LogRedaction.h"
#include "MakerNames.h"
#include "NavLinkCoreGlobals.h"
#include "PingNavEthernetDevice.h"
#include "RegisteredTimer.h"
#include "SystemFacts.h"
#include "XmlText.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{
// Serves two purposes in ParseHelloResponse: a hello's namespace must start with this text, and
// whatever follows it is taken as the API version.
QString DeviceNamespacePrefix()
{
    return QString::fromLatin1(RVL_GLOBALS::gDeviceNamespacePrefix);
}

// A host name (letters, digits and hyphens in dot-separated labels, an IPv4
// address included) with an optional decimal port: the only form of a
// device's "ods" authority that is used.
bool IsHostWithOptionalPort(const QString& aText, QString& aHost)
{
    // Each label is 1 to 63 characters long and neither starts nor ends with a hyphen. Group 1 is
    // the host and group 2 the port digits, so "a-1.example:8080" gives "a-1.example" and "8080".
    // A scheme, user name, path or bracketed IPv6 address does not match. Being static, the
    // pattern is built once.
    static const QRegularExpression form(QStringLiteral(
        "^((?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*)"
        "(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = form.match(aText);
    // The pattern bounds each label but not their number, so the length of the whole name is
    // checked here, without the port.
    if (!match.hasMatch() || match.captured(1).size() > 253)
        return false;
    // Five digits can reach 99999, hence the range check; toInt cannot overflow on so few. Without
    // a port the captured length is 0 and the check is skipped.
    if (match.capturedLength(2) > 0 && match.captured(2).toInt() > 65535)
        return false;
    // Written only on success; a caller that gets false finds its string unchanged.
    aHost = match.captured(1);
    return true;
}

bool IsDeviceServiceHost(const QString& aHost)
{
    // The wildcard conversion anchors the expression, so the whole host must match, not just a
    // part of it. Host names ignore letter case, and so does the match.
    const QRegularExpression pattern(
        QRegularExpression::wildcardToRegularExpression(MakerHosts::Current().deviceServiceHostPattern),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(aHost).hasMatch();
}
} // namespace

// --- hello reply -----------------------------------------------------------------------

void DeviceWebServerDizidovor::ParseHello()
{
    // An accepted reply clears the retry state and starts the follow-up requests. A refused one
    // leads to another hello after a short pause, until the shared attempts counter passes its
    // limit.
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ParseHello"), QStringLiteral("Enter."));
    // Without a request the error reads 0, which looks like success; the condition below therefore
    // tests iRequest again before using its body.
    const int error = iRequest ? iRequest->ErrorCode() : 0;
    // 3 and 203 are the network layer's "host not found" and "content not
    // found"; the device's answer is read all the same.
    if ((error == 0 || error == 3 || error == 203) && iRequest && ParseHelloResponse(iRequest->Body())) {
        iAttempts = 0;
        iDizidovedToCK = true;
        // False means that a receiver deleted this object, so no member may be touched after it.
        if (!OnDeviceAnswersAgain())
            return;
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "ParseHello"), QStringLiteral("'hello' response api=%1").arg(iApiVersion));
        // A receiver of hello may delete the connector too. The guarded pointer turns null then,
        // and the follow-up requests are not sent from a destroyed object.
        QPointer<DeviceWebServerDizidovor> self(this);
        emit hello(iMuidFromHello);
        if (!self)
            return;
        // A device with another API version is still announced by hello above, but gets neither of
        // these requests.
        if (HasCorrectApiVersion()) {
            SendAssociationPrefConf();
            SendAuthenticationSubstitutionTokenRequest();
        }
        return;
    }
    // With the device gone there is nothing to retry: no timer is started and the attempt is not
    // counted.
    if (!IsDizidoved()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "ParseHello"),
                   QStringLiteral("Device is not connected, hence no need to send trigger"));
        return;
    }
    ++iAttempts;
    // Starting from 0, refused replies 1 to 10 each schedule a new hello and the 11th reports the
    // device. Hello, trigger and not-responding paths share the counter, so earlier failures there
    // bring the limit nearer.
    if (iAttempts > 10) {
        onReportDeviceNotResponding();
        return;
    }
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "ParseHello"), QStringLiteral("Fire a timer to resend say hello"));
    iHelloResendScheduled = true;
    // With the default retryMs of 200, ten retries add about 2 seconds of pauses to the time the
    // replies themselves take.
    RegisteredTimer::singleShot(iTimings.retryMs, this, SLOT(onTimerSendHello()));
}

bool DeviceWebServerDizidovor::ParseHelloResponse(const QByteArray& aResponse)
{
    // Reads the document in one pass, with openNames holding the names of the elements open at
    // each point. Attributes take effect as they are read: API version, rescue mode and the like
    // stay set even if a later part of the reply makes the result false.
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ParseHelloResponse"), QString::fromUtf8(aResponse));
    // Cleared first, so that a reply without a device id does not pass on the id of an earlier
    // one.
    iMuidFromHello.clear();
    // This value is recorded when the hello carries no swversion, and also when reading stops
    // before a hello was reached.
    QString softwareVersion = QStringLiteral("10.0");
    QString deviceEnvironment;
    QStringList openNames;
    bool helloSeen = false;
    bool result = false;
    const QString hello = QStringLiteral("hello");
    const QString vehicle = QStringLiteral("vehicle");

    BoundedXmlReader reader(aResponse);
    for (;;) {
        if (reader.atEnd()) {
            if (reader.hasError()) // refused before reading: beyond the document bounds
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseHelloResponse"),
                            QStringLiteral("hello reply is no XML document: %1").arg(reader.errorString()));
            // Success needs all three: no reader error, an accepted hello root, and every opened
            // element closed again.
            result = !reader.hasError() && helloSeen && openNames.isEmpty();
            break;
        }
        reader.readNext();
        if (reader.hasError()) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseHelloResponse"),
                        QStringLiteral("hello reply is no XML document: %1").arg(reader.errorString()));
            result = false;
            break;
        }
        // The end of a vehicle element does not come by here: GetFragmentXML consumes it and
        // removes its name itself, so no name is removed twice.
        if (reader.isEndElement()) {
            if (!openNames.isEmpty())
                openNames.removeLast();
            continue;
        }
        if (!reader.isStartElement())
            continue;
        // The parent path is "/" for the root and "/hello/" for a child of
        // a root named hello; compared on the list itself, so that a deeply
        // nested document costs no more than its length.
        const bool atRoot = openNames.isEmpty();
        // Both tests must run before the element's own name is appended, while the list holds only
        // its ancestors. For a vehicle directly inside hello the list is then just "hello"; one
        // level deeper it has two entries and the test fails.
        const bool childOfHelloRoot = openNames.size() == 1 && openNames.first() == hello;
        const QString name = reader.name().toString();
        openNames.append(name);
        // The reader's name() is the local name, so a prefixed hello counts as well; the namespace
        // is checked separately below.
        if (name == hello) {
            if (!atRoot) {
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseHelloResponse"),
                            QStringLiteral("hello is not the root element"));
                result = false;
                break;
            }
            const QString space = reader.namespaceUri().toString();
            // A hello without a namespace is accepted and leaves the API version as it was. With
            // one, the text after the prefix goes to SetVersionApi, which can refuse the whole
            // reply.
            if (!space.isEmpty()) {
                if (!space.startsWith(DeviceNamespacePrefix())) {
                    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseHelloResponse"),
                                QStringLiteral("hello in a foreign namespace %1").arg(space));
                    result = false;
                    break;
                }
                if (!SetVersionApi(space.mid(DeviceNamespacePrefix().size()))) {
                    result = false;
                    break;
                }
            }
            const QXmlStreamAttributes attributes = reader.attributes();
            const QString deviceId = QString::fromLatin1(RVL_GLOBALS::gAttributeDeviceID);
            if (attributes.hasAttribute(deviceId)) {
                // Upper-cased like the result of MUID(), so that the two can be compared directly.
                iMuidFromHello = attributes.value(deviceId).toString().toUpper();
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseHelloResponse"),
                            QStringLiteral("Device muid from ck/hello %1").arg(iMuidFromHello));
            }
            if (attributes.hasAttribute(QLatin1String("ods"))) {
                // A missing lodge2 becomes an empty URL, which ODSPath takes as a sign to keep the
                // port given in ods.
                const QUrl lodge2 = attributes.hasAttribute(QLatin1String("lodge2"))
                                        ? QUrl(attributes.value(QLatin1String("lodge2")).toString())
                                        : QUrl();
                // Only remembered here; the deviceEnv signal waits until the reading has ended.
                deviceEnvironment = ODSPath(attributes.value(QLatin1String("ods")).toString(), lodge2);
            }
            if (attributes.hasAttribute(QLatin1String("swversion")))
                softwareVersion = attributes.value(QLatin1String("swversion")).toString();
            else
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseHelloResponse"),
                            QStringLiteral("attribute not found %1").arg(QLatin1String("swversion")));
            // A missing attribute is stored as false too, so support announced by an earlier hello
            // does not linger. Only "yes" in any letter case counts; "true" does not.
            bool cancelDownloads = false;
            if (attributes.hasAttribute(QLatin1String("canceldownloadssupported"))) {
                const QString text = attributes.value(QLatin1String("canceldownloadssupported")).toString();
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseHelloResponse"),
                            QStringLiteral("is cancel downloads supported %1").arg(text));
                cancelDownloads = text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
            }
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseHelloResponse"),
                        QStringLiteral("is cancel downloads supported %1").arg(cancelDownloads ? 1 : 0));
            DeviceStatusInlineServer::GetInstance()->SetCancelDownloadsSupported(*iDevice, cancelDownloads);
            const QString rescue = QString::fromLatin1(RVL_GLOBALS::gAttributeRescue);
            // Without the attribute the stored rescue mode stays untouched. With it the device's
            // word replaces the stored one, so a false value ends rescue mode.
            if (attributes.hasAttribute(rescue))
                SetRescueMode(IniFile::ToBool(attributes.value(rescue).toString()), true);
            if (attributes.hasAttribute(QLatin1String("pcmi")))
                SetPCMI(attributes.value(QLatin1String("pcmi")).toString());
            helloSeen = true;
        } else if (name == vehicle) {
            // A vehicle as root, or nested deeper than directly under hello, makes the whole reply
            // refused rather than just being ignored.
            if (!childOfHelloRoot) {
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseHelloResponse"),
                            QStringLiteral("vehicle is not a child of the hello root"));
                result = false;
                break;
            }
            // The name is already in openNames, as GetFragmentXML expects. The reader comes back
            // on the vehicle's end tag, so the next readNext goes on behind it. If the reader
            // failed inside the fragment, what was read is still stored, and the loop then ends
            // with a false result.
            SetVehicleInfo(GetFragmentXML(reader, name, openNames));
        }
    }

    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseHelloResponse"),
                QStringLiteral("reported software version %1").arg(softwareVersion));
    // Reached on every way out of the loop, refused replies included. The device record's own MUID
    // is the key when the reply named no device.
    const QString versionKey = iMuidFromHello.isEmpty() ? QString::fromStdWString(iDevice->MUID()) : iMuidFromHello;
    DeviceStatusInlineServer::GetInstance()->PNDSoftwareVersion(versionKey, softwareVersion);
    if (!deviceEnvironment.isEmpty())
        emit deviceEnv(deviceEnvironment);
    return result;
}

QString DeviceWebServerDizidovor::ODSPath(const QString& aOds, const QUrl& aLodge2)
{
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "ODSPath"),
               QStringLiteral("Device ODS URL: %1 (/ck/hello ods attribute)").arg(aOds));
    QString host;
    // An empty text fails here as well, since the pattern wants at least one character. The empty
    // result keeps ParseHelloResponse from emitting deviceEnv.
    if (!IsHostWithOptionalPort(aOds, host)) {
        // Device text that is no host name never becomes part of a URL.
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "ODSPath"), QStringLiteral("Unknown device ODS url detected: ") + aOds);
        return QString();
    }
    QString authority = aOds;
    // The label is swapped in the authority, not in the bare host, so a port given by the device
    // survives. A host outside the service pattern is used unchanged, with a warning.
    if (IsDeviceServiceHost(host))
        authority.replace(QLatin1String(RVL_GLOBALS::gDeviceServiceLabel) + QLatin1Char('.'),
                          QLatin1String(RVL_GLOBALS::gServiceLabel) + QLatin1Char('.'));
    else
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "ODSPath"),
                      QStringLiteral("Unknown device ODS url detected: ") + authority);

    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setAuthority(authority, QUrl::TolerantMode);
    QString result = url.toString();
    if (!aLodge2.isEmpty()) {
        url.setPort(aLodge2.port());
        result = url.toString();
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "ODSPath"),
                   QStringLiteral("Discovery service URL: %1 (vllcfg.xml)").arg(result));
        if (aLodge2.port() != -1)
            RD_WARNING_AS(RD_CLASS_FUNCTION(this, "ODSPath"),
                          QStringLiteral("Unknown LODGE2 server detected: ") + aLodge2.toString());
    }
    return result;
}

void DeviceWebServerDizidovor::SetRescueMode(bool aRescue, bool aReplace)
{
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    const bool current = store->IsInRescueMode(*iDevice);
    // True always turns the mode on. False turns it off only with aReplace; without it, a mode
    // already on stays on.
    const bool rescue = aRescue || (current && !aReplace);
    store->SetRescueMode(*iDevice, rescue);
    // Receivers hear of changes only, so a device repeating the same state in every hello causes
    // no new signal. The store is updated first and already holds the new state when they run.
    if (rescue != current)
        emit addUrlFilters(rescue, MUID());
}

void DeviceWebServerDizidovor::SetVehicleInfo(const QString& aVehicle)
{
    // The text can be empty: GetFragmentXML returns nothing for a description that is too long.
    DeviceStatusInlineServer::GetInstance()->SetVehicleInfo(*iDevice, aVehicle);
}

bool DeviceWebServerDizidovor::IsSettingEnabled(const QByteArray& aDocument, const QString& aAttribute)
{
    // The answer comes from the first start element alone. Nothing behind it is read, so an error
    // further on does not matter, while an error before it, or a document without elements, gives
    // false.
    BoundedXmlReader reader(aDocument);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            return false;
        if (reader.isStartElement()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            return attributes.hasAttribute(aAttribute) && IniFile::ToBool(attributes.value(aAttribute).toString());
        }
    }
    return false;
}

QString DeviceWebServerDizidovor::GetFragmentXML(QXmlStreamReader& aReader, const QString& aName,
                                                 QStringList& aOpenNames)
{
    QString fragment;
    QXmlStreamWriter writer(&fragment);
    // Depth within the fragment: 1 inside the element itself, 0 once it is closed.
    int open = 0;
    // What XML 1.0 cannot carry is not stored: an element or attribute whose
    // name is no XML name is left out (from the level in skipFrom on), and
    // characters it cannot hold are dropped. A fragment that grows past the
    // size of a stored fragment is read to its end but not stored at all.
    int skipFrom = 0;
    bool tooLarge = false;
    bool first = true;
    for (;;) {
        // The reader already stands on the fragment's start tag, so the first round takes the
        // current token; reading on at once would lose that tag and its attributes.
        const QXmlStreamReader::TokenType token = first ? aReader.tokenType() : aReader.readNext();
        first = false;
        if (aReader.hasError())
            break;
        // Taken before this token changes skipFrom, so the end tag of a left-out element is not
        // written although skipping stops at that same tag.
        const bool writing = skipFrom == 0 && !tooLarge;
        if (token == QXmlStreamReader::StartElement) {
            ++open;
            // If an element at level 2 is left out, skipFrom is 2 and its children at level 3 and
            // below are left out with it; the end tag that comes at level 2 sets it back to 0.
            if (writing && !XmlText::IsName(aReader.name(), true))
                skipFrom = open;
            if (skipFrom == 0 && !tooLarge) {
                writer.writeStartElement(aReader.name().toString());
                QStringList written;
                const QXmlStreamAttributes attributes = aReader.attributes();
                for (const QXmlStreamAttribute& attribute : attributes) {
                    // Prefixes are not kept: a second attribute of the same local
                    // name would make the fragment ill-formed.
                    const QString name = attribute.name().toString();
                    // With a:id and b:id on one element, only the first is kept, as id.
                    if (written.contains(name) || !XmlText::IsName(name, true))
                        continue;
                    written << name;
                    writer.writeAttribute(name, XmlText::Writable(attribute.value().toString()));
                }
            }
        } else if (token == QXmlStreamReader::Characters) {
            // CDATA sections arrive as characters too and are written as ordinary escaped text.
            if (writing)
                writer.writeCharacters(XmlText::Writable(aReader.text().toString()));
        } else if (token == QXmlStreamReader::EndElement) {
            if (writing) {
                // An empty element keeps a start and an end tag.
                writer.writeCharacters(QString());
                writer.writeEndElement();
            }
            if (skipFrom == open)
                skipFrom = 0;
            --open;
            if (aReader.name() == aName) {
                // The caller pushed this name but will not see its end tag, so it is removed here.
                if (!aOpenNames.isEmpty())
                    aOpenNames.removeLast();
                break;
            }
        } else if (token == QXmlStreamReader::EndDocument || token == QXmlStreamReader::Invalid) {
            break;
        }
        // Checked after each token, so the text can pass the limit by one token's output and then
        // stops growing. Reading goes on to the element's end, so that the caller can continue
        // with the rest of the document.
        if (!tooLarge && fragment.size() > DeviceStatusDocument::kMaxFragmentSize)
            tooLarge = true;
    }
    if (tooLarge) {
        RD_WARNING_AS("DeviceWebServerDizidovor::GetFragmentXML",
                      QStringLiteral("%1 description longer than %2 characters, not stored")
                          .arg(aName)
                          .arg(DeviceStatusDocument::kMaxFragmentSize));
        return QString();
    }
    // Cut short by a reader error: what was read, its elements closed.
    for (int written = skipFrom > 0 ? skipFrom - 1 : open; written > 0; --written) {
        writer.writeCharacters(QString());
        writer.writeEndElement();
    }
    return fragment;
}

// --- link test ---------------------------------------------------------------------------

bool DeviceWebServerDizidovor::LinkTestApplies()
{
    // The test works around a fault of one release of the system the
    // program was first written for; other systems never need it.
    const std::shared_ptr<Platform::SystemFacts> facts = Platform::SystemFacts::Create();
    // If the system cannot be identified, the test stays off.
    Platform::SystemFacts::UnameFields fields;
    if (!facts->GetUname(fields) || fields.sysname != QLatin1String("Darwin"))
        return false;
    return facts->GetOSVersion().second == 12;
}

void DeviceWebServerDizidovor::TestDeviceEthernetUp()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "TestDeviceEthernetUp"), QStringLiteral("Enter."));
    if (!LinkTestApplies())
        return;
    // A child of the connector, so a test still running is destroyed with it; otherwise the down
    // and disconnected slots delete it.
    auto* ping = new PingNavEthernetDevice(this);
    ping->SetTimeout(iTimings.pingTimeoutMs);
    connect(ping, &PingNavEthernetDevice::pndDizidoved, this, &DeviceWebServerDizidovor::onPNDEthernetUP);
    connect(ping, &PingNavEthernetDevice::noDizidovion, this, &DeviceWebServerDizidovor::onPNDEthernetDown);
    connect(ping, &PingNavEthernetDevice::pndDisconnected, this, &DeviceWebServerDizidovor::onPNDEthernetDisconnected);

    // Started only after the signals are connected, so that a result reported from within the call
    // is not lost.
    ping->Ping();
}

void DeviceWebServerDizidovor::onPNDEthernetUP()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDEthernetUP"), QStringLiteral("Enter."));
    // A connection made is all the test wanted, so it is closed at once. The object is not deleted
    // here; that is left to onPNDEthernetDisconnected.
    if (auto* ping = qobject_cast<PingNavEthernetDevice*>(sender()))
        ping->Disconnect();
}

void DeviceWebServerDizidovor::onPNDEthernetDisconnected()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDEthernetDisconnected"), QStringLiteral("Enter."));
    if (QObject* ping = sender()) {
        // Cut off first, so that no further signal of this test reaches the connector. Deletion is
        // deferred because the object is still in the middle of emitting.
        QObject::disconnect(ping, nullptr, nullptr, nullptr);
        ping->deleteLater();
    }
}

void DeviceWebServerDizidovor::onPNDEthernetDown()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDEthernetDown"), QStringLiteral("Enter."));
    if (QObject* ping = sender()) {
        QObject::disconnect(ping, nullptr, nullptr, nullptr);
        ping->deleteLater();
    }
    // The counter holds the repeats, not the first test, so failure number n finds n - 1 here. Ten
    // repeats are made, and the 11th failure asks for a new address lease instead of another try.
    if (iPingCount > 9) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onPNDEthernetDown"),
                   QStringLiteral("device link down, renew the address lease"));
        emit renewDHCPLease();
        return;
    }
    RegisteredTimer::singleShot(iTimings.relinkMs, this, SLOT(onPingEthernetDevice()));
}

void DeviceWebServerDizidovor::onPingEthernetDevice()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPingEthernetDevice"), QStringLiteral("Enter."));
    RegisteredTimer::CleanupTimer(qobject_cast<QTimer*>(sender()), this);
    // Counted before the test starts, since a failure reported right away reads the counter in
    // onPNDEthernetDown.
    ++iPingCount;
    TestDeviceEthernetUp();
}
