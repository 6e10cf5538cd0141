// RovantaDizidovUpdater: installs a downloaded update package of the
// application with administrator rights; see UpdaterProgram.h.
#include "UpdaterProgram.h"
#include "UpdaterProgressDialog.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // The application's icon, the menu entry's, on every window.
    QApplication::setWindowIcon(UpdaterProgressDialog::ApplicationIcon());
    return UpdaterProgram::Run(QApplication::arguments());
}
