#pragma once
// What the shell asks of every page. A page is a frame in the page area,
// built from (page area, controller); pages reach the store, the registry and
// each other only through the controller.
#include <QColor>
#include <QEvent>
#include <QFrame>
#include <QPalette>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "store/config.h"

namespace tw::shell {

class LaundryApp;

class Page : public QFrame {
    Q_OBJECT
public:
    // Pages share one cell of the page area and the current one is raised
    // over the rest, so each page paints its own background: a page drawn
    // through would show the controls of the pages beneath it.
    Page(QWidget* area, LaundryApp& controller) : QFrame(area), controller_(controller) {
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window,
                     QColor(QLatin1String(config::BG_COLOR.data(), qsizetype(config::BG_COLOR.size()))));
        setPalette(pal);
    }

    bool event(QEvent* e) override {
        const bool done = QFrame::event(e);
        // A style sheet with a background turns the filling off when it
        // polishes the page, which leaves the page see-through to the window's
        // painting: every repaint of it would draw all the pages beneath too.
        // The sheet's background is still drawn over the filled one.
        if ((e->type() == QEvent::Polish || e->type() == QEvent::StyleChange) && !autoFillBackground())
            setAutoFillBackground(true);
        return done;
    }

    // Called 20 ms after the page is raised, every time it is shown; reloads
    // its data and accepts repeated calls.
    virtual void on_show() {}

    // Staged build (only pages whose registry entry sets `supports_staged_build`).
    virtual bool is_built() const { return true; }
    // Builds one more part; true while parts remain.
    virtual bool build_step() { return false; }
    virtual void ensure_built() {
        while (build_step()) {
        }
    }

    // The two order lists keep a pool of rows that idle time fills in advance,
    // a frame's budget of rows per turn (`chunk` is no longer a count).
    virtual bool supports_prewarm_rows() const { return false; }
    virtual void prewarm_rows(int chunk, std::function<bool()> step_ok, std::function<void()> on_done) {
        (void)chunk;
        (void)step_ok;
        if (on_done) on_done();
    }

protected:
    LaundryApp& controller() const { return controller_; }

private:
    LaundryApp& controller_;
};

// What the shell and the scanner need of the order intake page.
class OrderPageContract : public Page {
    Q_OBJECT
public:
    using Page::Page;
    virtual bool has_unsaved() const = 0;
    // Extra lines for the leave question (money taken without an order); empty when none.
    virtual std::string leave_warning() const { return {}; }
    virtual void clear() = 0;
    virtual void submit() = 0;
    virtual std::optional<std::string> current_loaded_oid() const = 0;
    virtual void load_order(const std::string& oid) = 0;
    // Called on the scanner's reader thread; the page moves the work to the UI thread.
    virtual void on_barcode_scanned(const std::string& code) = 0;
};

}  // namespace tw::shell
