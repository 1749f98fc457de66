#pragma once
// "自訂滯留判定天數": the two stagnation thresholds of the schedule badges.
#include <functional>
#include <optional>

#include "shell/popup.h"
#include "store/home_queries.h"

class QLineEdit;

namespace tw::ui {

// Why the typed thresholds are refused, or the thresholds to store.
struct StagInput {
    std::optional<home::StagDays> days;
    QString error;
};
StagInput parse_stag_input(const QString& warn, const QString& alert);

class StagnationDialog : public shell::BasePopup {
    Q_OBJECT
public:
    // `on_saved` runs on the page after the thresholds were stored.
    StagnationDialog(QWidget* page, std::function<void()> on_saved);
    void save();

    QLineEdit* warn_entry = nullptr;
    QLineEdit* alert_entry = nullptr;
    QPushButton* save_button = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QWidget* page_;
    std::function<void()> on_saved_;
};

}  // namespace tw::ui
