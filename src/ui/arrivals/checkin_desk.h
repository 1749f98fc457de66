#pragma once
// The arrival desk: when a known customer registers at the counter through
// LINE, what is waiting for them, what is unpaid, their balance and history,
// and the two counter jobs that follow (a new order, a pickup checkout).
#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/popup.h"
#include "store/arrivals.h"

class QCheckBox;
class QKeyEvent;
class QCloseEvent;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class CheckinDeskPopup : public shell::BasePopup {
    Q_OBJECT
public:
    // `mismatch`: field ("name", "phone") -> the stored value.
    CheckinDeskPopup(QWidget* parent, shell::LaundryApp& controller, std::string cid, std::string name,
                     std::string phone, std::string note = {},
                     std::map<std::string, std::string> mismatch = {},
                     std::pair<std::string, std::string> typed = {}, std::function<void()> on_close = {});

    void adopt_typed();
    std::vector<std::string> selected_oids() const;
    // Runs the close hook once, then closes the window.
    void close_desk();
    void build_order();
    void ship();

    const arrivals::CustomerDeskSnapshot& snapshot() const { return snap_; }
    // The tick boxes, in display order (the order number is each box's objectName).
    const std::vector<QCheckBox*>& checks() const { return checks_; }
    const std::string& cname() const { return cname_; }
    const std::string& cphone() const { return cphone_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void run_close_hook();

    shell::LaundryApp& controller_;
    std::string cid_, cname_, cphone_, note_;
    std::map<std::string, std::string> mismatch_;
    std::string typed_name_, typed_phone_;
    std::function<void()> on_close_;
    bool hook_ran_ = false;
    arrivals::CustomerDeskSnapshot snap_;
    std::vector<QCheckBox*> checks_;
};

}  // namespace tw::ui
