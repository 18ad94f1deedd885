// The Cobaltine executable: creates the application and hands every argument after the program
// name to the library's entry.
#include "main.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    return cobaltine::main(QApplication::arguments().mid(1));
}
