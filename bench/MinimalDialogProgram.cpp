// The named peer of the main program's cold start to its first window: a
// minimal Qt program that shows one dialog titled "Welcome" and does nothing
// else. bench/first_window_start.py starts it like the main program.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Welcome"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Choose your settings"), &dialog));
    layout->addWidget(new QPushButton(QStringLiteral("Save"), &dialog));
    dialog.resize(380, 200);
    dialog.show();
    return QApplication::exec();
}
