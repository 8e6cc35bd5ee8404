#include "app/shell/ReportMode.h"

#include "app/shell/HealthProbe.h"
#include "app/shell/ListReport.h"
#include "app/endpoint/HookListener.h"
#include "app/platform/LinuxPlatform.h"
#include "app/platform/ProcessEnvironment.h"
#include "core/endpoint/HookDiagnostics.h"
#include "core/report/Report.h"
#include "core/text/Text.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

namespace pirok::ReportMode {

namespace {

using ListReport::print;

// The signals that end a capture early, as if its time had run out.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, read by the capture's event loop.
int signalPipe[2] = {-1, -1};

void restoreDefaults() {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    for (const int number : endingSignals) ::sigaction(number, &plain, nullptr);
}

// Whether an ending signal has come. The process has several threads: two signals can reach
// two of them before either handler has restored the defaults, so it is told here.
std::atomic<bool> ending{false};

// The first of them ends the capture; a second one ends the process at once, as it would have
// without the handler: raised again with the defaults back, it ends the process as soon as
// this handler returns.
void onEndingSignal(int number) {
    const int saved = errno;
    restoreDefaults();
    if (ending.exchange(true)) {
        ::raise(number);
    } else {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    }
    errno = saved;
}

// From here on SIGINT, SIGTERM and SIGHUP end the capture early instead of the process. A
// signal that came before the capture began ends it as soon as it begins.
bool catchEndingSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction caught {};
    caught.sa_handler = onEndingSignal;
    caught.sa_flags = SA_RESTART;
    ::sigemptyset(&caught.sa_mask);
    for (const int number : endingSignals) ::sigaddset(&caught.sa_mask, number);
    for (const int number : endingSignals) ::sigaction(number, &caught, nullptr);
    return true;
}

void printHookEndpoint(int argc, char** argv, const Environment& environment, std::optional<double> capture) {
    const auto choice = ListReport::printPort(environment);
    if (!capture) {
        ListReport::printProbe(choice.port);
        return;
    }
    QCoreApplication app(argc, argv);
    HookDiagnostics diagnostics(40);
    HookListener listener(choice.port, LocalAPI::Origin::local, nullptr, nullptr,
                          [&diagnostics](const LocalAPI::Delivery& delivery) {
                              std::visit(
                                  [&diagnostics](const auto& d) {
                                      using T = std::decay_t<decltype(d)>;
                                      if constexpr (std::is_same_v<T, LocalAPI::Delivery::Hook>) {
                                          print(diagnostics.record(d.event, Platform::systemNow()).text());
                                      } else if constexpr (std::is_same_v<T, LocalAPI::Delivery::Usage>) {
                                          print(Report::usageCaptureLine(d.report));
                                      } else {
                                          print("permission request refused: " + text::escapedControls(d.request.tool));
                                      }
                                  },
                                  delivery.value);
                          });
    listener.start();
    const auto status = listener.awaitSettled(2);
    print("hook endpoint: " + status.text());
    if (!std::holds_alternative<HookListener::Status::Listening>(status.value)) {
        // It would take the port once it is free; the capture is skipped, so it must not.
        listener.stop();
        print("  \u00b7  " + HealthProbe::probe(choice.port, 1));
        return;
    }
    print("capturing for " + std::to_string(static_cast<long long>(*capture)) + " s \u2026");
    QTimer::singleShot(static_cast<int>(*capture * 1000), &app, &QCoreApplication::quit);
    std::unique_ptr<QSocketNotifier> interrupted;
    if (signalPipe[0] >= 0) {
        interrupted = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(interrupted.get(), &QSocketNotifier::activated, &app, [&interrupted] {
            interrupted->setEnabled(false);
            QCoreApplication::quit();
        });
    }
    QCoreApplication::exec();
    listener.stop();
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    for (const auto& line : diagnostics.summary()) print(line);
}

}  // namespace

int run(int argc, char** argv, std::optional<double> capture) {
    std::signal(SIGPIPE, SIG_IGN);
    // A capture's deliveries reach a reader at once, also through a pipe. The buffering of a
    // stream can only be chosen before its first output, so it is chosen here.
    if (capture) std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (capture) catchEndingSignals();
    const Environment environment = processEnvironment();
    ListReport::printSignals(environment);
    printHookEndpoint(argc, argv, environment, capture);
    ListReport::printRemoteMachines(environment);
    return 0;
}

}  // namespace pirok::ReportMode
