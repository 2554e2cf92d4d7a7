// The desktop program: a main window holding one child window per camera,
// picture, recording and chart.
#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QMainWindow main;
    main.setWindowTitle(QStringLiteral("Pyravelle"));
    main.setCentralWidget(new QMdiArea(&main));
    main.resize(1024, 768);
    main.show();
    return qapp.exec();
}
