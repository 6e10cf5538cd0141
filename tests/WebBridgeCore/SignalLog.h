#pragma once
// Records the signals an object declares (not those of its bases), except
// the ones named as ignored, as "name(arg, arg)". Take() lists the emissions
// grouped by signal in declaration order, each group in emission order.
#include <QMetaMethod>
#include <QSignalSpy>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class SignalLog
{
public:
    explicit SignalLog(QObject* aSender, const QStringList& aIgnored = {})
    {
        const QMetaObject* meta = aSender->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            const QString name = QString::fromLatin1(method.name());
            if (method.methodType() != QMetaMethod::Signal || aIgnored.contains(name))
                continue;
            const QByteArray signature = "2" + method.methodSignature();
            iSpies.emplace_back(name, std::make_shared<QSignalSpy>(aSender, signature.constData()));
        }
    }

    QStringList Take()
    {
        QStringList all;
        for (auto& entry : iSpies) {
            for (const QList<QVariant>& args : qAsConst(*entry.second)) {
                QStringList texts;
                for (const QVariant& arg : args)
                    texts << arg.toString();
                all << entry.first + QLatin1Char('(') + texts.join(QStringLiteral(", ")) + QLatin1Char(')');
            }
            entry.second->clear();
        }
        return all;
    }

private:
    std::vector<std::pair<QString, std::shared_ptr<QSignalSpy>>> iSpies;
};
