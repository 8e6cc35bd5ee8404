/*
 * Runs posted tasks one at a time on a dedicated thread. The queue and its thread share one State,
 * whose lock guards the task list and the finishing flag; the destructor sets that flag, and the
 * thread ends once the list is empty too.
 */
#include "app/platform/SerialQueue.h"

#include <pthread.h>

#include <string>
#include <utility>

namespace pirok {

void nameThread(std::thread& thread, std::string_view name) {
    const std::string kept(name.substr(0, 15));
    ::pthread_setname_np(thread.native_handle(), kept.c_str());
}

SerialQueue::SerialQueue(std::string_view name) : state_(std::make_shared<State>()) {
    // The thread holds its own reference to the state, so a detached thread can outlast the queue.
    thread_ = std::thread([state = state_] { run(*state); });
    nameThread(thread_, name);
}

SerialQueue::~SerialQueue() {
    finish();
    if (!thread_.joinable()) return;
    if (isCurrent()) thread_.detach();
    else thread_.join();
}

void SerialQueue::post(Task task) {
    {
        std::lock_guard guard(state_->lock);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

void SerialQueue::detach() {
    if (thread_.joinable()) thread_.detach();
}

bool SerialQueue::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

void SerialQueue::finish() {
    {
        std::lock_guard guard(state_->lock);
        state_->finishing = true;
    }
    state_->wake.notify_one();
}

void SerialQueue::run(State& state) {
    for (;;) {
        Task task;
        {
            std::unique_lock guard(state.lock);
            state.wake.wait(guard, [&state] { return state.finishing || !state.tasks.empty(); });
            // Empty after the wait means finishing, so queued tasks still run first.
            if (state.tasks.empty()) return;
            task = std::move(state.tasks.front());
            state.tasks.pop_front();
        }
        // Runs with the lock released, so a task may post to its own queue.
        task();
    }
}

}  // namespace pirok
