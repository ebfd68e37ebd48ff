#include "frontend/RunConversion.h"
#include "frontend/frmGORSKWendle.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    int status = 0;
    {
        wendle::frmGORSKWendle window;
        window.show();
        status = QApplication::exec();
    } // a run still in progress stops here: its lister is killed and its listing removed

    // A conversion cannot be interrupted, and the result of one that a closed window left
    // running goes nowhere: the program leaves without waiting for it, and without tearing
    // down the library state that it may still be using.
    if (wendle::ConversionThreadsRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
