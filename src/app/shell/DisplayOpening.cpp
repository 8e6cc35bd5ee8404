/*
 * Tries the X display before Qt does, and filters Qt's messages until release(). The constructor
 * sets the shared-memory variable, connects, and only after a successful connection installs the
 * message handler. That handler is a plain function, so it shares its state with the object
 * through guard(). release() undoes whichever of these steps were taken, and the destructor calls
 * it too.
 */
#include "app/shell/DisplayOpening.h"

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace pirok {

namespace {

// Qt's own platform messages while the application object is made, and the line to print
// instead of Qt's should it fail to open the display after all.
struct HeldMessage {
    QtMsgType type;
    // Copies, because the pointers in a QMessageLogContext need not outlive the handler's call.
    std::string file, function, category;
    int line;
    QString text;
};

struct MessageGuard {
    std::mutex lock;
    std::vector<HeldMessage> held;
    QtMessageHandler previous = nullptr;
    // Filled in before the handler is installed, since the handler reads it without taking the
    // lock.
    std::string failure;
};

MessageGuard& guard() {
    static MessageGuard shared;
    return shared;
}

// Sorts messages three ways: a fatal one about the platform plugin ends the process, other
// "qt.qpa" categories are held, and the rest go straight to the previous handler.
void holdPlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    MessageGuard& g = guard();
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        std::fprintf(stderr, "%s\n", g.failure.c_str());
        std::fflush(stderr);
        // Ends at once, without destructors or exit handlers; returning from a fatal message would
        // let Qt abort.
        std::_Exit(1);
    }
    const std::string_view category = context.category ? context.category : "";
    if (!category.starts_with("qt.qpa")) {
        g.previous(type, context, text);
        return;
    }
    const std::lock_guard locked(g.lock);
    g.held.push_back({type, context.file ? context.file : "", context.function ? context.function : "",
                      std::string(category), context.line, text});
}

constexpr const char* noSharedMemory = "QT_XCB_NO_MITSHM";

bool usesXcb(const Environment& environment) {
    const auto platform = variable(environment, "QT_QPA_PLATFORM");
    // Unset and empty count as xcb because applicationArguments() asks for it then; the prefix
    // test also accepts a value with options after the name.
    return !platform || platform->empty() || platform->starts_with("xcb");
}

}  // namespace

std::vector<std::string> DisplayOpening::applicationArguments(const Environment& environment,
                                                              const std::vector<std::string>& arguments) {
    std::vector<std::string> result = arguments;
    const auto platform = variable(environment, "QT_QPA_PLATFORM");
    if (platform && !platform->empty()) return result;
    // Starts at 1 because the first argument is the program's name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "-platform" || arguments[i] == "--platform") return result;
    }
    result.insert(result.end(), {"-platform", "xcb"});
    return result;
}

DisplayOpening::DisplayOpening(const Environment& environment) {
    if (!usesXcb(environment)) return;
    if (!std::getenv(noSharedMemory)) {
        ::setenv(noSharedMemory, "1", 0);
        setNoSharedMemory_ = true;
    }
    const auto display = variable(environment, "DISPLAY");
    if (!display || display->empty()) {
        problem_ = "no display: DISPLAY is not set";
        return;
    }
    const std::string name(*display);
    connection_ = xcb_connect(name.c_str(), nullptr);
    // xcb_connect() does not return null on failure; the error sits in the connection object,
    // which has to be freed with xcb_disconnect() even then.
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        problem_ = "cannot open the display " + name;
        return;
    }
    MessageGuard& g = guard();
    g.failure = failureLine("cannot open the display " + name);
    // Only one object may guard at a time: a second one would record this same handler as its own
    // predecessor.
    g.previous = qInstallMessageHandler(holdPlatformMessages);
    guarding_ = true;
}

DisplayOpening::~DisplayOpening() { release(); }

std::string DisplayOpening::failureLine(const std::string& problem) {
    return "pirok: " + problem + "; the bar needs an X display (pirok --list works without one)";
}

// Each flag or pointer is cleared as its step is undone, so a second call, such as the
// destructor's, does nothing.
void DisplayOpening::release() {
    if (guarding_) {
        guarding_ = false;
        MessageGuard& g = guard();
        // Restored before the replay, so that messages arriving from now on are no longer added to
        // the held list.
        qInstallMessageHandler(g.previous);
        std::vector<HeldMessage> held;
        {
            const std::lock_guard locked(g.lock);
            held.swap(g.held);
        }
        for (const auto& message : held) {
            // The context only points into the held strings, which live until the loop is over.
            const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                             message.category.c_str());
            g.previous(message.type, context, message.text);
        }
    }
    if (connection_) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }
    if (setNoSharedMemory_) {
        setNoSharedMemory_ = false;
        ::unsetenv(noSharedMemory);
    }
}

}  // namespace pirok
