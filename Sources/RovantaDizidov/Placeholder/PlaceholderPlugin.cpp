// A plug-in file that stands in for a plug-in of the application folder that
// is not built yet. Its root object offers no producer interface: a loader
// that asks it for one gets none and reports it, and the installation check
// of the program finds the file in its place.
#include <QObject>
#include <QtPlugin>

class PlaceholderPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "RovantaDizidov.PlaceholderPlugin/1.0")
};

#include "PlaceholderPlugin.moc"
