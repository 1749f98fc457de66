#pragma once
// The date-range bar of the back office (and, as its twin, of the report
// centre): two date entries with calendars, a query button and the quick
// ranges "今日", "本週", "本月", "今年".
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <utility>

class QLineEdit;
class QPushButton;

namespace tw::ui {

class DateRangeBar : public QWidget {
    Q_OBJECT
public:
    struct Quick {
        const char* text;
        int mode;
    };
    static constexpr Quick QUICK[] = {{"今日", 0}, {"本週", 7}, {"本月", 30}, {"今年", 365}};

    // `on_change` runs after a quick range or the query button: the owner
    // goes back to page 1 and reloads. The entries start on the range of
    // `initial_mode`, shown as the active quick button.
    DateRangeBar(QWidget* parent, QString theme_color, std::function<void()> on_change,
                 int initial_mode = 365);

    void quick_date_filter(int mode, const QString& button_text);
    void manual_refresh();
    void update_date_btn_style();
    // The range of the two entries (start not after end); entries that could
    // not be read, or that were swapped, are rewritten.
    std::pair<std::string, std::string> get_date_range();

    QLineEdit* start_entry = nullptr;
    QLineEdit* end_entry = nullptr;
    QPushButton* query_btn = nullptr;
    std::map<QString, QPushButton*> quick_buttons;
    QString active_date_btn;  // empty: none lit

private:
    QString theme_;
    std::function<void()> on_change_;
};

}  // namespace tw::ui
