// A Qt plug-in of another interface: it loads, but is no device-manager
// producer.

#include <QObject>
#include <QtPlugin>

class IOtherInterface
{
public:
    virtual ~IOtherInterface() {}
    virtual int Answer() const = 0;
};
Q_DECLARE_INTERFACE(IOtherInterface, "com.vorlix.tests.IOtherInterface/1.0")

class OtherProducer : public QObject, public IOtherInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.vorlix.tests.IOtherInterface/1.0")
    Q_INTERFACES(IOtherInterface)
public:
    int Answer() const override { return 42; }
};

#include "OtherInterfacePlugin.moc"
