#pragma once
// The return and delete of picked-up orders, from the questions to the one
// transaction. UI thread only; the platform refunds of a return and the
// store's transaction run on workers and the finish comes back on the UI
// thread.
#include <functional>
#include <string>
#include <vector>

#include "shell/controller_ref.h"
#include "store/ledger.h"

class QWidget;

namespace tw::ui::picked_up {

// Runs `work` (the store's transaction) on the page's worker, then `done`
// on the UI thread, also when the page went meanwhile.
using Runner = std::function<void(std::function<void()> work, std::function<void()> done)>;

// `seen`: each order's mark as its row showed it, which the refund jobs and
// the store's transaction check. `refresh` (the page clears its selection
// and reloads) runs after a committed transaction, and after the store
// refused because an order was no longer as the list showed it.
void return_orders(QWidget* parent, shell::ControllerRef controller, std::vector<std::string> oids,
                   ledger::OrderMarks seen, std::function<void()> refresh, Runner run);
// The delete behind the admin gate (shell::run_delete_flow); `refuse_moved`
// is the page's check of its ticks after the gate.
void delete_orders(QWidget* parent, shell::ControllerRef controller, std::vector<std::string> oids,
                   ledger::OrderMarks seen, std::function<void()> refresh, Runner run,
                   std::function<bool()> refuse_moved = {});

}  // namespace tw::ui::picked_up
