#pragma once
// The customer page's LINE binding centre (manual binding of unbound
// customers, the spreadsheet import, the pull panel) and the pull panel over
// the relay's pending LINE users.
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "shell/popup.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tw::ui {

class CustomerPage;

// One pending LINE user as the relay lists it (outside input).
struct PendingEntry {
    std::string uid, name, phone, source;
};

class UidBindCenter : public shell::BasePopup {
    Q_OBJECT
public:
    UidBindCenter(CustomerPage* page);
    void load_unbound();
    void bind_row(size_t index);

    QLineEdit* search_entry() const { return search_; }
    // The UID entries of the list, in list order.
    std::vector<QLineEdit*> entries() const;
    QPushButton* pull_button() const { return pull_; }

private:
    struct Row {
        std::string cid;
        QWidget* card = nullptr;
        QLabel* mark = nullptr;
        QLineEdit* entry = nullptr;
    };
    QPointer<CustomerPage> page_;
    QLineEdit* search_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* list_lay_ = nullptr;
    QPushButton* pull_ = nullptr;
    std::vector<Row> rows_;
};

class LinePullPanel : public shell::BasePopup {
    Q_OBJECT
public:
    LinePullPanel(QWidget* parent, CustomerPage* page);
    void load();
    // The pull's answer, on the UI thread.
    void loaded(const std::vector<PendingEntry>& entries, const std::string& error);

    QLabel* status() const { return status_; }
    QPushButton* refresh_button() const { return refresh_; }
    QWidget* list() const { return list_; }

private:
    void draw(const std::vector<PendingEntry>& entries);

    QPointer<CustomerPage> page_;
    QLabel* status_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* list_lay_ = nullptr;
};

}  // namespace tw::ui
