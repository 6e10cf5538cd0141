// RovantaDizidovUpdater: installs a downloaded update package of the
// application with administrator rights; see UpdaterProgram.h.
#include "UpdaterProgram.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    return UpdaterProgram::Run(QApplication::arguments());
}
