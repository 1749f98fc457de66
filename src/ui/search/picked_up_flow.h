#pragma once
// The return and delete of picked-up orders, from the questions to the one
// transaction. UI thread only; the platform refunds of a return run on a
// worker and the finish comes back on the UI thread.
#include <functional>
#include <string>
#include <vector>

#include "shell/controller_ref.h"

class QWidget;

namespace tw::ui::picked_up {

// `on_success` runs after a committed transaction (the page clears its
// selection there).
void return_orders(QWidget* parent, shell::ControllerRef controller, std::vector<std::string> oids,
                   std::function<void()> on_success);
void delete_orders(QWidget* parent, shell::ControllerRef controller, std::vector<std::string> oids,
                   std::function<void()> on_success);

}  // namespace tw::ui::picked_up
