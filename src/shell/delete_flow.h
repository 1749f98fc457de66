#pragma once
// The desk's one delete of orders staff decided on (ticked on a list or
// loaded on the order page): the admin gate, the check that each order still
// stands as staff saw it, the question, the refund decision
// (ask_then_delete), the store's delete on the caller's worker and what its
// answer says. Each delete entry gives only what is its own. UI thread only.
#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/controller_ref.h"
#include "store/ledger.h"
#include "store/order_delete.h"
#include "store/orders.h"
#include "store/result.h"

class QWidget;

namespace tw::shell {

using DeleteAnswer = Result<order_delete::Deleted>;

// Runs the store's delete (`op`) on the caller's worker, as its
// run_store_op does, and hands `answer` the result on the UI thread, also
// when the caller went meanwhile: money may have moved.
using DeleteRunner =
    std::function<void(std::function<DeleteAnswer()> op, std::function<void(DeleteAnswer)> answer)>;

struct DeleteFlow {
    // The orders, with the marks staff saw them at (their rows' or the page's).
    std::vector<std::string> oids;
    ledger::OrderMarks seen;
    std::string_view reason;     // what the void archive records
    bool photo_folders = false;  // the orders' photo rows and folders go with them

    // After the gate, before the question: says so and answers true when an
    // order is no longer as staff saw it.
    std::function<bool()> refuse_moved;
    // The question, from the paid orders among them and whether the refund
    // question follows it; asked in the program's own confirm popup rather
    // than a yes/no box when `confirm_popup`.
    std::function<QString(const std::vector<orders::OrderRow>& paid, bool refund_asks)> question;
    bool confirm_popup = false;
    // The toast when the refunds left nothing to delete, and the one of a
    // delete done.
    QString nothing_left;
    std::function<QString(size_t deleted, bool refunded)> done_text;
    // After the store answered and its toast, while the caller lives.
    std::function<void(const DeleteAnswer&)> answered;
    DeleteRunner run;
};

// The refund plan is read once, after the gate: it words the question and
// decides the refunds. A delete the store refused says whether money the
// platform already paid back was booked.
void run_delete_flow(QWidget* parent, ControllerRef controller, DeleteFlow flow);

}  // namespace tw::shell
