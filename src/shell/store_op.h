#pragma once
// A store operation run for a window: on the window's worker, its answer
// posted back to the window's thread. UI thread only.
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <utility>

#include "shell/thread_group.h"

namespace tw::shell {

// The answer of an operation that threw: a failure with its reason where
// the answer can carry one, else an empty answer.
template <typename T>
T failed_answer(const char* why) {
    if constexpr (requires(T t) {
                      t.ok;
                      t.message;
                  }) {
        T t{};
        t.ok = false;
        t.message = why;
        return t;
    } else {
        return T{};
    }
}

// Runs `op` on `workers`; `then` gets its answer on the UI thread while
// `owner` lives, `if_gone` when it went meanwhile (money may have moved).
template <typename T>
void run_store_op(ThreadGroup& workers, QObject* owner, std::function<T()> op, std::function<void(T)> then,
                  std::function<void(T)> if_gone = {}) {
    QPointer<QObject> self(owner);
    // The owner outlives its worker (joined when it goes); an answer that
    // must not be lost with the owner goes through the application.
    QObject* context = if_gone ? static_cast<QObject*>(QCoreApplication::instance()) : owner;
    workers.start([context, self, op = std::move(op), then = std::move(then), if_gone = std::move(if_gone)] {
        T answer{};
        try {
            answer = op();
        } catch (const std::exception& e) {
            // The answer carries the reason to the caller, who shows it.
            answer = failed_answer<T>(e.what());
        }
        QMetaObject::invokeMethod(
            context,
            [self, then, if_gone, answer = std::move(answer)] {
                if (self) {
                    if (then) then(answer);
                } else if (if_gone) {
                    if_gone(answer);
                }
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tw::shell
