#include "app/shell/Launch.h"

#include "app/bar/BarFonts.h"
#include "app/endpoint/HookListener.h"
#include "app/platform/ProcessEnvironment.h"
#include "app/platform/LinuxPlatform.h"
#include "app/shell/AppController.h"
#include "app/shell/Defaults.h"
#include "app/shell/DisplayOpening.h"
#include "app/shell/Endpoint.h"
#include "core/shell/LaunchSettings.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace pirok {

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the event loop, so that termination runs as for a quit.
void quitOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] auto ignored = ::read(signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

}  // namespace

int launch(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const Environment environment = processEnvironment();
    DisplayOpening display(environment);
    if (const auto& problem = display.problem()) {
        std::fprintf(stderr, "%s\n", DisplayOpening::failureLine(*problem).c_str());
        return 1;
    }
    // The fonts' configuration loads while the endpoint and the application object are made;
    // the bar's first picture needs it.
    BarFonts::prepare();
    // The endpoint first: it answers (health, hook posts kept for later) while the display,
    // the styles and the bar are made.
    auto endpoint = startEndpoint(environment);
    std::vector<std::string> arguments = DisplayOpening::applicationArguments(environment, {argv, argv + argc});
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int count = static_cast<int>(arguments.size());
    QApplication app(count, pointers.data());
    // Qt's connection is up: the one that checked the display may go.
    display.release();
    BarFonts::prepareFamilies();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Pirok");
    QApplication::setOrganizationName("Pirok");
    quitOnSignals(app);
    const auto home = LaunchSettings::resolvedHome(environment, currentUser(environment));
    AppController controller(Defaults::standard(), home, environment, watchingLinuxPlatform());
    controller.adoptEndpoint(std::move(endpoint));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] { controller.terminate(); });
    controller.start();
    QApplication::exec();
    controller.terminate();
    return 0;
}

}  // namespace pirok
