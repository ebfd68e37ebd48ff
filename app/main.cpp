#include "frontend/frmGORSKWendle.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    wendle::frmGORSKWendle window;
    window.show();
    return QApplication::exec();
}
