#include "shell/delete_flow.h"

#include <QPointer>
#include <memory>
#include <optional>
#include <utility>

#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "shell/refund_dialog.h"
#include "shell/refund_flow.h"
#include "shell/sensitive_gate.h"

namespace tw::shell {

namespace rf = refund_flow;

namespace {

// After the question: the refund decision, then the store's delete of what
// it left, with the refunds it booked.
void refund_then_delete(const QPointer<QWidget>& parent, ControllerRef controller,
                        const std::shared_ptr<const DeleteFlow>& flow, std::optional<rf::Plan> planned) {
    ask_then_delete(
        parent, controller, flow->oids, flow->seen, std::move(planned),
        [parent, controller, flow](const Ops& extra, const std::vector<std::string>& deletable,
                                   std::function<PlatformLeft(bool)> committed) {
            if (deletable.empty()) {
                show_toast(parent.data(), flow->nothing_left);
                committed(false);
                return;
            }
            order_delete::DeleteRequest req;
            req.refund_ops = extra;
            req.oids = deletable;
            req.operator_name = controller.auth_user();
            req.reason = std::string(flow->reason);
            req.with_photo_rows = flow->photo_folders;
            req.seen = flow->seen;
            flow->run(
                [db = controller.db, req] { return order_delete::delete_orders(*db, req); },
                [parent, flow, committed, deletable, refunded = !extra.empty()](const DeleteAnswer& done) {
                    if (done && flow->photo_folders)
                        for (const auto& oid : deletable) order_delete::remove_photo_folder(oid);
                    // Money the platform paid back is booked before the failure is worded.
                    const PlatformLeft left = committed(done.ok);
                    show_toast(parent.data(), done ? flow->done_text(deletable.size(), refunded)
                                                   : to_q(rf::delete_failed_text(left.amount, left.booked)));
                    if (parent && flow->answered) flow->answered(done);
                });
        });
}

}  // namespace

void run_delete_flow(QWidget* parent, ControllerRef controller, DeleteFlow flow) {
    if (!controller.db || flow.oids.empty()) return;
    QPointer<QWidget> guard(parent);
    auto f = std::make_shared<const DeleteFlow>(std::move(flow));
    sensitive_gate(controller, parent, "order_delete", [guard, controller, f] {
        if (!guard) return;
        // What staff decide on is each order as they saw it: one that moved
        // since stops the delete before its question.
        if (f->refuse_moved && f->refuse_moved()) return;
        DatabaseManager& db = *controller.db;
        const auto paid = order_delete::paid_orders(db, f->oids);
        // Read once: it words the question and decides the refunds. None
        // refuses the delete after the question, as the refund step does.
        auto planned = rf::plan(db, f->oids);
        const bool refund_asks = planned && rf::has_refundable(*planned);
        const QString text = f->question(paid, refund_asks);
        auto go = [guard, controller, f, planned = std::move(planned)] {
            if (guard) refund_then_delete(guard, controller, f, planned);
        };
        if (f->confirm_popup)
            (new UnifiedDialog(guard, QStringLiteral("刪除確認"), text, QStringLiteral("confirm"),
                               std::move(go)))
                ->show();
        else if (ask_yes_no(guard, QStringLiteral("刪除確認"), text))
            go();
    });
}

}  // namespace tw::shell
