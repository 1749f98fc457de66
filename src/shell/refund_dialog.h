#pragma once
// The one dialog flow the delete entries call before orders disappear: warn
// about orders that must be reconciled first, ask whether the money goes back,
// refund online on a worker, then hand the caller the operations to book and
// the orders it may delete. UI thread only.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/controller_ref.h"
#include "shell/refund_flow.h"

class QWidget;

namespace tw::shell {

// The caller's continuation: runs its own transaction (extra operations first,
// then the archive copies and deletes of `deletable`) and answers whether it
// committed. With `deletable` empty it runs nothing and answers false.
using RefundProceed = std::function<bool(const Ops& extra_ops, const std::vector<std::string>& deletable)>;

// Money the platform already paid back when the caller's transaction did not
// commit: its sum (0 when none) and whether it was booked on its own.
struct PlatformLeft {
    int64_t amount = 0;
    bool booked = false;
};

// The same continuation for a caller that commits on a worker: it calls
// `committed` on the UI thread once its transaction answered, also when its
// window has gone meanwhile (money may have moved), and words its failure
// with what `committed` answers (refund_flow::delete_failed_text).
using RefundProceedLater = std::function<void(const Ops& extra_ops, const std::vector<std::string>& deletable,
                                              std::function<PlatformLeft(bool committed)> committed)>;

// `seen`: what staff saw of the orders when they decided (the marks of their
// rows or page), before the caller's own question. The caller's delete carries it
// too, and the refund jobs are created only while an order still stands
// there; when one moved before the refund question, nothing is refunded and
// the caller's delete goes on to be refused by the store.
void ask_then_delete(QWidget* parent, ControllerRef controller, const std::vector<std::string>& oids,
                     const ledger::OrderMarks& seen, RefundProceed proceed,
                     const std::string& action = "刪除");
void ask_then_delete(QWidget* parent, ControllerRef controller, const std::vector<std::string>& oids,
                     const ledger::OrderMarks& seen, RefundProceedLater proceed,
                     const std::string& action = "刪除");
// As above with the plan already read (none when it could not be): a caller
// that words its own question from the plan reads it once, before that
// question. An order that moved since, or since staff decided, refunds
// nothing, as above.
void ask_then_delete(QWidget* parent, ControllerRef controller, const std::vector<std::string>& oids,
                     const ledger::OrderMarks& seen, std::optional<refund_flow::Plan> planned,
                     RefundProceedLater proceed, const std::string& action = "刪除");

// Runs `work` (the platform refunds) on a worker thread, then `done` with its
// outcomes on the UI thread, even when the window that asked is gone: money
// may have moved. A failure inside `work` is logged and gives no outcomes.
void refund_on_worker(std::function<refund_flow::ApiOutcomes()> work,
                      std::function<void(const refund_flow::ApiOutcomes&)> done);

namespace seam {
// Replaces the platform's refund call (empty: the payment gateway again).
void set_refund_state(refund_flow::RefundStateFn fn);
}  // namespace seam

}  // namespace tw::shell
