#pragma once

#include "Log.h"

#include <QFileInfo>
#include <QMap>
#include <QObject>
#include <QPluginLoader>
#include <QSet>
#include <QString>

#include <functional>

// The plug-in table of a factory (device managers, web UI): which plug-in
// file serves which id, and the producer (the plug-in's root object, cast to
// the factory's interface) registered under each id. A plug-in file is found,
// loaded and cast here; the factory registers what it accepts.
//
// Lines are written under the factory's function name: the step lines
// ("<id name>: %1, loaded: %2", "path: %1, product_id: %2") at the factory's
// level, a failure through the factory's report, by default a warning with
// the file's path or the plug-in loader's error text:
//   Missing       "Plugin missing: <path>"
//   NotLoadable   "error: <the loader's error text>"
//   NotAProducer  "error: <path> is no <plug-in kind>"
// A failed file is tried again on the next request; a loaded one stays
// loaded. Main thread only.
template <class Producer>
class PluginLoader
{
public:
    enum class Failure { Missing, NotLoadable, NotAProducer };
    // aText: the path (Missing) or the error text.
    using FailureReport = std::function<void(Failure aFailure, const QString& aText)>;

    struct Words {
        const char* function;   // function name of every line
        int stepLevel;          // LoggerDefs::Debug or LoggerDefs::Trace
        const char* idName;     // "Product id", "UI id"
        const char* pluginKind; // "device-manager plug-in"
    };

    explicit PluginLoader(const Words& aWords, FailureReport aReport = FailureReport())
        : iWords(aWords)
        , iReport(std::move(aReport))
    {
    }

    // The file listed for an id ("" when none); every id asked for gets an
    // entry, empty when it had none.
    QString Path(unsigned long aId) const { return iPaths.value(aId); }
    void SetPath(unsigned long aId, const QString& aPath) { iPaths.insert(aId, aPath); }
    const QMap<unsigned long, QString>& Paths() const { return iPaths; }

    Producer* Registered(unsigned long aId) const { return iProducers.value(aId, nullptr); }
    bool IsRegistered(unsigned long aId) const { return iProducers.contains(aId); }

    // The producer of the id without loading anything: the one registered
    // under it, else one registered under another id listed with the same
    // file (a file that serves several ids is loaded once). Null: the file
    // is to be loaded.
    Producer* Find(unsigned long aId)
    {
        if (Producer* producer = Registered(aId))
            return producer;
        if (!iPaths.contains(aId))
            iPaths.insert(aId, QString());
        const QString path = iPaths.value(aId);
        for (auto it = iPaths.cbegin(); it != iPaths.cend(); ++it) {
            if (it.value() != path)
                continue;
            const bool loaded = iProducers.contains(it.key());
            Step([&] {
                return QStringLiteral("%1: %2, loaded: %3")
                    .arg(QLatin1String(iWords.idName))
                    .arg(it.key())
                    .arg(loaded ? 1 : 0);
            });
            if (loaded)
                return iProducers.value(it.key());
        }
        return nullptr;
    }

    // Loads the id's file and casts its root object: the producer (not yet
    // registered), or null after the failure was reported.
    Producer* Load(unsigned long aId)
    {
        const QString path = Path(aId);
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            Report(Failure::Missing, path);
            return nullptr;
        }
        QPluginLoader loader(path);
        if (!loader.load()) {
            Report(Failure::NotLoadable, loader.errorString());
            return nullptr;
        }
        QObject* root = loader.instance();
        Producer* producer = root ? qobject_cast<Producer*>(root) : nullptr;
        if (!producer) {
            Report(Failure::NotAProducer,
                   QStringLiteral("%1 is no %2").arg(path, QLatin1String(iWords.pluginKind)));
            return nullptr;
        }
        Step([&] { return QStringLiteral("path: %1, product_id: %2").arg(path).arg(aId); });
        return producer;
    }

    // Files the producer under the id; returns the one it replaces (or null).
    Producer* Insert(unsigned long aId, Producer* aProducer)
    {
        Producer* replaced = iProducers.value(aId, nullptr);
        iProducers.insert(aId, aProducer);
        return replaced;
    }
    // Whether the producer is filed under any id.
    bool Holds(const Producer* aProducer) const
    {
        for (const Producer* producer : iProducers) {
            if (producer == aProducer)
                return true;
        }
        return false;
    }
    // Deletes every producer (each once) and forgets them; the paths stay.
    void DeleteProducers()
    {
        QSet<Producer*> deleted;
        for (Producer* producer : qAsConst(iProducers)) {
            if (producer && !deleted.contains(producer)) {
                deleted.insert(producer);
                delete producer;
            }
        }
        iProducers.clear();
    }

private:
    template <class MakeText>
    void Step(MakeText aMakeText) const
    {
        if (!Log::IsOn(iWords.stepLevel))
            return;
        if (iWords.stepLevel == LoggerDefs::Debug)
            Log::Debug(iWords.function, aMakeText());
        else
            Log::Trace(iWords.function, aMakeText());
    }

    void Report(Failure aFailure, const QString& aText) const
    {
        if (iReport) {
            iReport(aFailure, aText);
            return;
        }
        if (aFailure == Failure::Missing)
            RD_WARNING_AS(iWords.function, QStringLiteral("Plugin missing: %1").arg(aText));
        else
            RD_WARNING_AS(iWords.function, QStringLiteral("error: %1").arg(aText));
    }

    Words iWords;
    FailureReport iReport;
    QMap<unsigned long, QString> iPaths;
    QMap<unsigned long, Producer*> iProducers;
};
