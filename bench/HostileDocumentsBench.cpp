// Hostile documents from outside (tests/support/HostileXml.h, plus the
// 150 KB entity expansion, 150,000 and 240,000 attributes on one element,
// and 16 MB documents of 256 prefixed attributes per element under long
// namespace names: two of 1,000,000 characters, and the costliest the
// bounds let through) through the readers of device replies and the
// services' feed: the progress reply (read into a DOM), the progress update
// and the feed (streaming reader), the bounded reader read to its end (as
// the hello and every other reader does) and the bounds check alone. Each
// reader runs on each document in a child process of its own, so that a
// crash or an exhausted memory is an outcome like any other: accepted,
// refused, the signal that ended it, std::bad_alloc, or still running after
// the time limit. The child's address space is limited to 4 GiB. Prints
// the outcome, the time of the parse alone (measured in the child; none
// when it did not end), wall and CPU time of the whole child (its start
// included) and its peak resident memory; the peer figure is a well-formed
// reply of the same reader.
//
// Run: build/bench/bin/HostileDocumentsBench [time limit in s, default 60] [only: text in the
//      reader's or the document's name]
//      build/bench/bin/HostileDocumentsBench --one <reader> <document index> <descriptor for the parse time>
#include "BoundedXmlReader.h"
#include "CaretakerConfiguration.h"
#include "DocumentBounds.h"
#include "HostileXml.h"
#include "Logger.h"
#include "ProgressDataParser.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <new>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const QString kFeedUrl = QStringLiteral("https://ck.vorlix.com/ck/configuration");

enum Outcome
{
    Accepted = 0,
    Refused = 1,
    OutOfMemory = 3,
};

struct Reader
{
    const char* name;
    HostileXml::Frame frame;
    QByteArray wellFormed; // the peer: an ordinary document of this reader
};

QVector<Reader> Readers()
{
    const QByteArray progress = "<progress xmlns=\"http://www.vorlix.com/ns/device/2.0\" deviceid=\"A\" "
                                "devicestatuschanged=\"1\" sessionid=\"1\" progress=\"1\" progressstate=\"idle\" result=\"\"";
    const QByteArray update = "<progressupdate deviceid=\"A\" devicestatuschanged=\"1\" sessionid=\"1\" progress=\"1\" "
                              "progressstate=\"idle\" result=\"\"";
    const QByteArray jobs = "<jobs><job id=\"1\" jobstatus=\"started\"><context>map</context></job></jobs>";
    const QByteArray feed = "<feed xmlns=\"http://www.w3.org/2005/Atom\"";
    const QByteArray feedBody = "<title>t</title><id>" + kFeedUrl.toUtf8()
        + "</id><entry><title>t</title><id>service:devicetype</id><link href=\"https://ck.vorlix.com/d\"/></entry>";
    return {
        {"progress (DOM)", {progress, "</progress>"}, progress + ">" + jobs + "</progress>"},
        {"progress update", {update + "><jobs", "</jobs></progressupdate>"}, update + ">" + jobs + "</progressupdate>"},
        {"feed", {feed, "</feed>"}, feed + ">" + feedBody + "</feed>"},
        {"bounded reader", {"<hello", "</hello>"}, "<hello deviceid=\"A\"><vehicle brand=\"B\"/></hello>"},
        {"bounds check", {"<hello", "</hello>"}, "<hello deviceid=\"A\"><vehicle brand=\"B\"/></hello>"},
    };
}

// The documents of a reader: the well-formed ones first (a small one, and
// 1.5 MB of flat elements inside the reader's root: the cost of the check
// on an ordinary large document).
QVector<HostileXml::Document> DocumentsOf(const Reader& aReader)
{
    QVector<HostileXml::Document> documents;
    documents << HostileXml::Document{"well-formed", aReader.wellFormed, QString(), QString()};
    const QByteArray element =
        "<job id=\"1\" jobstatus=\"started\" a=\"" + QByteArray(40, 'a') + "\">" + QByteArray(60, 'p') + "</job>\n";
    documents << HostileXml::Document{"well-formed, 1.5 MB flat",
                                      aReader.frame.open + ">" + element.repeated(1500 * 1024 / element.size())
                                          + aReader.frame.close,
                                      QString(), QString()};
    documents << HostileXml::Documents(aReader.frame);
    documents << HostileXml::EntityExpansion(aReader.frame, 50000);
    for (int count : {150000, 240000})
        documents << HostileXml::ManyAttributes(aReader.frame, count);
    // 16 MB of elements of 256 attributes under namespace names that cost
    // the framework's reader their length for every two attributes of one
    // local name: two of 1,000,000 characters; within the bounds, one short
    // name (the cost of the attributes alone), as many short ones as the
    // bound on declarations lets (and of the prefixes looked up among them),
    // and the bound on the names' characters in scope shared by 2, 16 and
    // that many (the reader's root may declare some of both).
    const int size = int(DocumentBounds::kMaxSize);
    const int bound = DocumentBounds::kMaxNamespaceCharacters - HostileXml::FrameNamespaceCharacters(aReader.frame);
    const int most = DocumentBounds::kMaxNamespaces - int(aReader.frame.open.count("xmlns"));
    documents << HostileXml::LongNamespaces(aReader.frame, 2, 1000000, 256, size)
              << HostileXml::LongNamespaces(aReader.frame, 1, 8, 256, size)
              << HostileXml::LongNamespaces(aReader.frame, most, 8, 256, size);
    for (int prefixes : {2, 16, most})
        documents << HostileXml::LongNamespaces(aReader.frame, prefixes, bound / prefixes, 256, size);
    return documents;
}

// One parse in this process; the outcome is the exit code.
int RunOne(int aReader, const QByteArray& aDocument)
{
    try {
        switch (aReader) {
        case 0: {
            const ProgressDataParser parser(aDocument);
            return parser.GetReport().iMUID.isEmpty() ? Refused : Accepted;
        }
        case 1: {
            ProgressData previous;
            previous.iMUID = QStringLiteral("OLD");
            const ProgressDataParser parser(previous, aDocument);
            return parser.GetReport().iMUID == QLatin1String("OLD") ? Refused : Accepted;
        }
        case 2: {
            CaretakerConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("4.0.0.0"), nullptr);
            // 3: not well-formed (or beyond the bounds); else read.
            return configuration.Parse(aDocument, kFeedUrl) == 3 ? Refused : Accepted;
        }
        case 3: {
            BoundedXmlReader xml(aDocument);
            qint64 characters = 0;
            while (!xml.atEnd()) {
                xml.readNext();
                characters += xml.text().size();
                for (const QXmlStreamAttribute& attribute : xml.attributes())
                    characters += attribute.value().size();
            }
            return xml.hasError() ? Refused : Accepted;
        }
        default: return DocumentBounds::Check(aDocument).ok() ? Accepted : Refused;
        }
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

QString OutcomeText(int aStatus, bool aTimedOut, int aLimitS)
{
    if (aTimedOut)
        return QStringLiteral("still running after %1 s").arg(aLimitS);
    if (WIFSIGNALED(aStatus)) {
        const int signal = WTERMSIG(aStatus);
        return QStringLiteral("killed by %1").arg(QLatin1String(signal == SIGSEGV ? "SIGSEGV"
                                                             : signal == SIGABRT ? "SIGABRT"
                                                                                 : strsignal(signal)));
    }
    switch (WEXITSTATUS(aStatus)) {
    case Accepted:
        return QStringLiteral("accepted");
    case Refused:
        return QStringLiteral("refused");
    case OutOfMemory:
        return QStringLiteral("std::bad_alloc");
    default:
        return QStringLiteral("exit %1").arg(WEXITSTATUS(aStatus));
    }
}

double Seconds(const timeval& aTime)
{
    return double(aTime.tv_sec) + double(aTime.tv_usec) / 1e6;
}

int RunAll(const char* aProgram, int aLimitS, const QByteArray& aOnly)
{
    const QVector<Reader> readers = Readers();
    std::printf("%-18s %-46s %10s  %-26s %9s %8s %8s %10s\n", "reader", "document", "bytes", "outcome", "parse ms",
                "wall s", "CPU s", "peak MiB");
    for (int r = 0; r < readers.size(); ++r) {
        const QVector<HostileXml::Document> documents = DocumentsOf(readers.at(r));
        for (int d = 0; d < documents.size(); ++d) {
            if (!documents.at(d).name.contains(aOnly) && !QByteArray(readers.at(r).name).contains(aOnly))
                continue;
            std::fflush(stdout);
            int parseTime[2];
            if (pipe(parseTime) != 0)
                return 1;
            QElapsedTimer wall;
            wall.start();
            const pid_t child = fork();
            if (child == 0) {
                const rlimit space{rlim_t(4) << 30, rlim_t(4) << 30};
                setrlimit(RLIMIT_AS, &space);
                close(parseTime[0]);
                const QByteArray reader = QByteArray::number(r);
                const QByteArray document = QByteArray::number(d);
                const QByteArray channel = QByteArray::number(parseTime[1]);
                execl(aProgram, aProgram, "--one", reader.constData(), document.constData(), channel.constData(),
                      nullptr);
                _exit(127);
            }
            close(parseTime[1]);
            int status = 0;
            rusage usage{};
            bool timedOut = false;
            for (;;) {
                const pid_t ended = wait4(child, &status, WNOHANG, &usage);
                if (ended == child)
                    break;
                if (!timedOut && wall.elapsed() > qint64(aLimitS) * 1000) {
                    kill(child, SIGKILL);
                    timedOut = true;
                }
                usleep(2000);
            }
            char parsed[32] = {};
            const ssize_t got = read(parseTime[0], parsed, sizeof parsed - 1);
            close(parseTime[0]);
            std::printf("%-18s %-46s %10d  %-26s %9s %8.2f %8.2f %10.1f\n", readers.at(r).name,
                        documents.at(d).name.constData(), documents.at(d).bytes.size(),
                        qPrintable(OutcomeText(status, timedOut, aLimitS)), got > 0 ? parsed : "-",
                        double(wall.elapsed()) / 1000.0, Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
                        double(usage.ru_maxrss) / 1024.0);
        }
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0) {
        QCoreApplication application(argc, argv);
        QTemporaryDir root;
        SystemConfig::SetTestPath(root.path());
        // Lines go to a file as in production, but only errors are written.
        Logger::SetLoggerFileName(QDir(root.path()).filePath(QStringLiteral("Log.txt")), true);
        Logger::GetInstance()->SetLevel(LoggerDefs::Error | LoggerDefs::Exception);
        const int reader = std::atoi(argv[2]);
        const QByteArray document = DocumentsOf(Readers().at(reader)).at(std::atoi(argv[3])).bytes;
        QElapsedTimer parse;
        parse.start();
        const int outcome = RunOne(reader, document);
        const QByteArray milliseconds = QByteArray::number(double(parse.nsecsElapsed()) / 1e6, 'f', 2);
        if (write(std::atoi(argv[4]), milliseconds.constData(), size_t(milliseconds.size())) < 0)
            return 127;
        Logger::StopLogging();
        return outcome;
    }
    return RunAll(argv[0], argc > 1 ? std::atoi(argv[1]) : 60, argc > 2 ? QByteArray(argv[2]) : QByteArray());
}
