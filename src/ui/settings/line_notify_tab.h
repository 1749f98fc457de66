#pragma once
// The LINE notice tab: texts of the pickup and overdue notices and of the
// order-detail card with live card previews, the overdue reminder's daily
// schedule, and a notice run started by hand. Writes the `auto_notify`
// block only through the notice engine's save_settings.
#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tw::ui {

class SettingsPage;

// The sample customer of the previews.
inline constexpr const char* PREVIEW_SAMPLE_NAME = "王小明";

class LineNotifyTab : public QObject {
    Q_OBJECT
public:
    explicit LineNotifyTab(SettingsPage& page);

    void setup_line_notify(QWidget* frame);
    void ln_switch(const QString& key);
    QString current_sub_tab() const { return current_; }
    // The update of send_time, pickup and overdue; none (toast shown) when
    // the send time is no time of day.
    std::optional<nlohmann::ordered_json> collect_auto_notify();
    void save_all_line_notify();
    void run_auto_notify_now();

private:
    void build_auto_card(QWidget* tab, const std::string& ntype, const nlohmann::ordered_json& cfg);
    void build_order_detail_card(QWidget* tab, const nlohmann::ordered_json& od);
    void add_var_buttons(QWidget* parent, QPlainTextEdit* textbox, int per_row = 3);
    void attach_card_preview(QWidget* parent, QPlainTextEdit* textbox, const std::string& ntype);
    void attach_order_detail_preview(QWidget* parent, QPlainTextEdit* footer_tb);
    void finish_order_detail_preview(QFrame* card, QPlainTextEdit* footer_tb);
    QString preview_shop_name() const;

    SettingsPage& page_;
    QString current_;
    std::map<QString, QPointer<QPushButton>> pills_;
    std::map<QString, QPointer<QWidget>> subs_;
    QPointer<QLineEdit> send_time_, days_, cooldown_;
    QPointer<QCheckBox> overdue_on_, od_enabled_, od_post_ask_;
    QPointer<QPlainTextEdit> pickup_tpl_, overdue_tpl_, footer_tb_;
};

}  // namespace tw::ui
