#pragma once
// A serial queue: one named thread of its own that runs the tasks posted to it one after
// another, in the order they were posted. Going away, the queue runs what is still queued, then
// waits for its thread; once detached it does the same without anyone waiting, and its thread
// frees what they share when it ends. Results go back to their owner's thread with queued
// invocations, as everywhere else.
//
// A plain std::thread rather than a QThread with an event loop: the listener's task is an
// epoll loop of its own that blocks the thread, and the listener and the installer must be able
// to go while their queue still works, which a QThread cannot (destroying a running QThread
// ends the process). The queue is in the listener's library, which links Qt Core only.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace pirok {

// Names a thread as the system shows it (Linux keeps the first 15 bytes).
void nameThread(std::thread& thread, std::string_view name);

class SerialQueue {
public:
    using Task = std::function<void()>;

    explicit SerialQueue(std::string_view name);
    // Runs the tasks still queued and waits for them, unless detached; from a task of the queue
    // itself it does not wait (it could not).
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Any thread: `task` runs after every task posted before it.
    void post(Task task);
    // The thread runs what is queued (and what is posted until the queue goes), then ends by
    // itself; destroying the queue then waits for nothing.
    void detach();
    // The calling thread is the queue's.
    bool isCurrent() const;

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<Task> tasks;
        bool finishing = false;
    };
    static void run(State& state);
    void finish();

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace pirok
