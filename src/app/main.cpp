// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qvn_app.h"

#include <QMainWindow>

int main(int argc, char** argv) {
    app::QVNApp application(argc, argv);
    QMainWindow window;
    window.show();
    return application.exec();
}
