// The named peer of the main program's start and idle figures: a minimal Qt
// program that shows one tray icon with a four-entry menu and does nothing
// else. bench/program_start.py starts it like the main program.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkCyan);
    QSystemTrayIcon icon{QIcon(pixmap)};
    QMenu menu;
    for (const char* text : {"Open", "Community", "Settings"})
        menu.addAction(QString::fromLatin1(text));
    QObject::connect(menu.addAction(QStringLiteral("Quit")), &QAction::triggered, &application, &QApplication::quit);
    icon.setContextMenu(&menu);
    icon.setToolTip(QStringLiteral("Minimal tray program"));
    icon.show();
    return QApplication::exec();
}
