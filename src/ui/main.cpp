// tav: the firmware writer's window.
//   tav [-MANU|-DUMP|-SHIP] [--folder DIR] [--program-dir DIR] [--screenshot FILE]
#include <QApplication>
#include <cstdio>

#include "ui/rho_app.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    tav::StartOptions options;
    std::string error;
    if (!tav::ParseStartOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tav: %s\n", error.c_str());
        return 64;
    }
    tav::CRhoApp theApp;
    return theApp.InitInstance(options);
}
