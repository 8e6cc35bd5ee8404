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
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace pirok::ReportMode {

namespace {

using ListReport::print;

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
                                          print("permission request refused: " +
                                                text::escapedControls(d.request.tool));
                                      }
                                  },
                                  delivery.value);
                          });
    listener.start();
    const auto status = listener.awaitSettled(2);
    print("hook endpoint: " + status.text());
    if (!std::holds_alternative<HookListener::Status::Listening>(status.value)) {
        print("  \u00b7  " + HealthProbe::probe(choice.port, 1));
        return;
    }
    print("capturing for " + std::to_string(static_cast<long long>(*capture)) + " s \u2026");
    QTimer::singleShot(static_cast<int>(*capture * 1000), &app, &QCoreApplication::quit);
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
    const Environment environment = processEnvironment();
    ListReport::printSignals(environment);
    printHookEndpoint(argc, argv, environment, capture);
    ListReport::printRemoteMachines(environment);
    return 0;
}

}  // namespace pirok::ReportMode
