#pragma once
// The one dialog flow the delete entries call before orders disappear: warn
// about orders that must be reconciled first, ask whether the money goes back,
// refund online on a worker, then hand the caller the operations to book and
// the orders it may delete. UI thread only.
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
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

// The same continuation for a caller that commits on a worker: it calls
// `committed` on the UI thread once its transaction answered, also when its
// window has gone meanwhile (money may have moved).
using RefundProceedLater = std::function<void(const Ops& extra_ops, const std::vector<std::string>& deletable,
                                              std::function<void(bool committed)> committed)>;

// `ledger_seen`: the orders' ledger marks (ledger::ledger_marks) when staff
// decided, before the caller's own question. The caller's delete carries
// them too; when one moved before the refund question, nothing is refunded
// and the caller's delete goes on to be refused by the store.
void ask_then_delete(QWidget* parent, ControllerRef controller, const std::vector<std::string>& oids,
                     const std::map<std::string, int64_t>& ledger_seen, RefundProceed proceed,
                     const std::string& action = "刪除");
void ask_then_delete(QWidget* parent, ControllerRef controller, const std::vector<std::string>& oids,
                     const std::map<std::string, int64_t>& ledger_seen, RefundProceedLater proceed,
                     const std::string& action = "刪除");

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
