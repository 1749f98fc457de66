/*
 * Puts the refund decision between a request to delete orders and the delete itself. The
 * ask_then_delete overloads lead into the last one, which sets blocked orders aside, compares
 * order marks, asks staff, and then either goes straight to the caller's continuation or sends the
 * platform refunds to a worker first. A shared Flow carries plan, order list and continuation
 * across that asynchronous gap. finish turns the outcomes into booking operations and a deletable
 * list, and passes along a callback that must be told whether the caller's transaction committed,
 * because money already paid back is booked there when it did not.
 */
#include "shell/refund_dialog.h"

#include <spdlog/spdlog.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <memory>

#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "store/ledger.h"
#include "store/payment_ledger.h"
#include "store/refund_jobs.h"

namespace tw::shell {

namespace rf = refund_flow;

namespace {

// A function-local static gives one slot for the whole process, and the reference lets the seam
// assign to it. An empty function means the payment gateway is used.
rf::RefundStateFn& refund_state_override() {
    static rf::RefundStateFn fn;
    return fn;
}

// Dismissed is kept apart from No because No still deletes, only without a refund, while Dismissed
// ends the flow.
enum class Answer { Yes, No, Dismissed };

// A yes/no box whose Escape and close box mean neither: nothing is deleted.
Answer ask_refund(QWidget* parent, const QString& title, const QString& text) {
    // Recorded before the scripted check, so a real box leaves the same trace as a scripted one.
    seam::DialogScript::shown().push_back({QStringLiteral("question"), title, text});
    if (seam::DialogScript::scripted()) {
        const auto b = seam::DialogScript::take_button();
        if (b == QMessageBox::Yes) return Answer::Yes;
        if (b == QMessageBox::No) return Answer::No;
        return Answer::Dismissed;
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    // The text holds payment method names. Left to detect the format, Qt could render a name that
    // looks like markup.
    box.setTextFormat(Qt::PlainText);
    QAbstractButton* yes = box.addButton(QMessageBox::Yes);
    QAbstractButton* no = box.addButton(QMessageBox::No);
    // With only Yes and No, the box has no button to stand for Escape. This hidden one takes that
    // part, so closing the box is possible and matches neither answer below.
    QAbstractButton* dismiss = box.addButton(QMessageBox::Cancel);
    dismiss->hide();
    box.setEscapeButton(dismiss);
    // Enter on an unread box must not send money back, so No is the default. The cast is needed
    // because setDefaultButton takes a QPushButton.
    box.setDefaultButton(qobject_cast<QPushButton*>(no));
    box.exec();
    if (box.clickedButton() == yes) return Answer::Yes;
    if (box.clickedButton() == no) return Answer::No;
    return Answer::Dismissed;
}

// What must outlive the call to ask_then_delete. The worker and the queued callback share it, and
// the QPointer turns null if the window is destroyed meanwhile.
struct Flow {
    QPointer<QWidget> parent;
    ControllerRef controller;
    std::vector<std::string> oids;  // without the blocked ones
    RefundProceedLater proceed;
    std::string action;
    rf::Plan plan;
    std::string operator_name;
};

void finish(const std::shared_ptr<Flow>& f, const rf::ApiOutcomes& out) {
    QWidget* parent = f->parent.data();
    const QString action = to_q(f->action);
    const Ops ops = rf::build_ops(*f->controller.db, f->plan, out.refunded, true, f->operator_name);
    const auto expired = rf::unrefundable_oids(f->plan);
    // One failed or unknown payment keeps the whole order. With orders A, B and C, where B failed
    // and C has an expired payment, only A may be deleted.
    const auto deletable = rf::deletable_oids(f->oids, out.failed, out.unknown, expired);
    if (!out.failed.empty())
        show_warning(parent, QStringLiteral("部分退款失敗"), to_q(rf::failed_warning(out.failed, f->action)));
    if (!out.unknown.empty())
        show_warning(parent, QStringLiteral("退款結果未知"), to_q(rf::unknown_message(out.unknown)));
    if (!expired.empty())
        show_warning(parent, QStringLiteral("有款項退不了"), to_q(rf::expired_warning(expired, f->action)));
    (void)action;

    // Takes its own copy of the refunds and of whether no order is left, because the caller may
    // answer long after finish returned.
    auto after = [f, refunded = out.refunded, none_left = deletable.empty()](bool committed) {
        PlatformLeft left;
        // After a commit with deletable orders the caller's transaction already booked the
        // refunds. In the other cases they are booked here: refunds of 300 and 200 with a failed
        // commit give an amount of 500.
        if ((none_left || !committed) && !refunded.empty()) {
            // The platform already paid the money back: book that part alone. The
            // kept orders keep their stored value.
            for (const auto& r : refunded) left.amount += r.pay.refund_amount;
            const auto booked = refunds::book_platform_refunds(
                *f->controller.db, rf::platform_refunds(refunded), f->operator_name);
            left.booked = booked.ok;
            if (!booked)
                spdlog::error("線上退款已完成但入帳失敗,退款工作維持處理中: {}", booked.message);
            else if (none_left)  // a failed delete says so in its own failure text
                show_toast(f->parent.data(), QStringLiteral("訂單保留,線上退款已完成"));
        }
        return left;
    };
    // Without a continuation no transaction will run, so the refunds are booked as if it had
    // failed.
    if (f->proceed)
        f->proceed(ops, deletable, after);
    else
        after(false);
}

}  // namespace

namespace seam {
void set_refund_state(rf::RefundStateFn fn) {
    refund_state_override() = std::move(fn);
}
}  // namespace seam

void ask_then_delete(QWidget* parent, ControllerRef controller, const std::vector<std::string>& oids,
                     const ledger::OrderMarks& seen, RefundProceed proceed, const std::string& action) {
    RefundProceedLater later;
    // An empty continuation must stay empty. Wrapped in the lambda it would pass the later null
    // checks and throw when called.
    if (proceed)
        later = [proceed = std::move(proceed), parent = QPointer<QWidget>(parent)](
                    const Ops& extra, const std::vector<std::string>& deletable,
                    std::function<PlatformLeft(bool)> committed) {
            const bool ok = proceed(extra, deletable);
            const PlatformLeft left = committed(ok);
            // With nothing deletable no delete was tried, so a text about a failed delete would be
            // wrong.
            if (!ok && !deletable.empty() && left.amount > 0)
                show_toast(parent.data(), to_q(rf::delete_failed_text(left.amount, left.booked)));
        };
    ask_then_delete(parent, controller, oids, seen, std::move(later), action);
}

void ask_then_delete(QWidget* parent, ControllerRef controller, const std::vector<std::string>& oids,
                     const ledger::OrderMarks& seen, RefundProceedLater proceed, const std::string& action) {
    if (!controller.db) return;
    ask_then_delete(parent, controller, oids, seen, rf::plan(*controller.db, oids), std::move(proceed),
                    action);
}

void ask_then_delete(QWidget* parent, ControllerRef controller, const std::vector<std::string>& oids,
                     const ledger::OrderMarks& seen, std::optional<rf::Plan> planned,
                     RefundProceedLater proceed, const std::string& action) {
    if (!controller.db) return;
    if (!planned) {
        show_warning(parent, QStringLiteral("錯誤"), to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
        return;
    }
    auto f = std::make_shared<Flow>();
    f->parent = parent;
    f->controller = controller;
    f->proceed = std::move(proceed);
    f->action = action;
    // The plan is moved out, so `planned` must not be read below this point.
    f->plan = std::move(*planned);

    std::vector<std::string> blocked;
    for (const auto& b : f->plan.blocked) blocked.push_back(b.oid);
    for (const auto& o : oids)
        if (std::find(blocked.begin(), blocked.end(), o) == blocked.end()) f->oids.push_back(o);
    if (!f->plan.blocked.empty()) {
        show_warning(parent, QStringLiteral("有退款還沒對帳完"),
                     to_q(rf::blocked_warning(f->plan.blocked, action)));
        if (f->oids.empty()) return;
    }

    // An order changed or went since staff decided, or since the plan was
    // read, or carries no mark: the store refuses the delete, so nothing is
    // refunded on a stale view.
    const auto now = ledger::order_marks(*controller.db, f->oids);
    if (!now) {
        show_warning(parent, QStringLiteral("錯誤"), to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
        return;
    }
    // An order missing from the marks counts as changed, just like one with a different mark.
    const auto stands = [&](const ledger::OrderMarks& marks, const std::string& oid,
                            const ledger::OrderMark& mark) {
        const auto it = marks.find(oid);
        return it != marks.end() && it->second == mark;
    };
    // What staff saw must equal both the plan's mark and the mark read just now. A payment booked
    // while the caller's own question was open changes the last one and stops the refund.
    const bool moved = std::any_of(f->oids.begin(), f->oids.end(), [&](const std::string& oid) {
        const auto was = seen.find(oid);
        return was == seen.end() || !stands(f->plan.seen, oid, was->second) ||
               !stands(*now, oid, was->second);
    });
    if (moved || !rf::has_refundable(f->plan)) {
        if (!moved && !f->plan.expired.empty())
            show_warning(parent, QStringLiteral("無法線上退款"), to_q(rf::no_online_refund_warning(f->plan)));
        if (f->proceed) f->proceed({}, f->oids, [](bool) { return PlatformLeft{}; });
        return;
    }

    const Answer a =
        ask_refund(parent, QStringLiteral("要退款給顧客嗎?"), to_q(rf::refund_question(f->plan, action)));
    if (a == Answer::Dismissed) return;
    if (a == Answer::No) {
        if (f->proceed) f->proceed({}, f->oids, [](bool) { return PlatformLeft{}; });
        return;
    }

    f->operator_name = controller.auth_user();
    // Stored value needs no platform call. Empty outcomes let finish book it in the caller's
    // transaction without a worker.
    if (f->plan.api.empty()) {
        finish(f, {});
        return;
    }
    show_toast(parent, QStringLiteral("原路退款處理中,請稍候…"));
    // Copied here on the UI thread, so the worker does not touch the static slot.
    rf::RefundStateFn refund = refund_state_override() ? refund_state_override() : rf::gateway_refund_state();
    refund_on_worker(
        [f, refund] { return rf::do_api_refunds(refund, f->plan, f->controller.db, f->operator_name); },
        [f](const rf::ApiOutcomes& out) { finish(f, out); });
}

void refund_on_worker(std::function<rf::ApiOutcomes()> work,
                      std::function<void(const rf::ApiOutcomes&)> done) {
    // The application object receives the callback because it outlives the windows. A queued call
    // to a destroyed window would be dropped.
    QObject* context = QCoreApplication::instance();
    QThread* worker = QThread::create([work = std::move(work), done = std::move(done), context] {
        rf::ApiOutcomes out;
        try {
            out = work();
        } catch (const std::exception& e) {
            spdlog::error("原路退款執行緒出錯: {}", e.what());
        }
        QMetaObject::invokeMethod(
            context, [done, out] { done(out); }, Qt::QueuedConnection);
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

}  // namespace tw::shell
