#pragma once
// The LINE binding tab: the relay connection, the Messaging API token used
// for sending, and the two ways of collecting customers' LINE ids (add-friend
// webhook and in-shop registration) registered with the relay. Secrets go
// through the relay client's config calls only, wrapped on disk.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class QVBoxLayout;

namespace tw::ui {

class SettingsPage;

// A grey fixed-pitch field with "複製": the button copies the address as
// built, never what was typed into the field, and puts that back.
struct CopyRow {
    QWidget* row = nullptr;
    QLineEdit* field = nullptr;
    QPushButton* copy = nullptr;
};
CopyRow make_copy_row(QWidget* parent, QVBoxLayout* into, const QString& label, const QString& name,
                      bool white = false, int width = 0);
void set_copy_address(const CopyRow& r, const QString& address);

// The image written for the registration QR: 800 x 800, dark modules opaque
// on a transparent background; null when no code could be made.
QImage registration_qr_image(const QString& address);

class LineUidTab : public QObject {
    Q_OBJECT
public:
    explicit LineUidTab(SettingsPage& page);

    void setup_line_uid(QWidget* frame);

    void save_connection();
    void save_line_send_cfg();
    void save_line_friend_cfg();
    void save_line_reg_cfg();
    void make_reg_qr();
    // Shows the chosen collection panel ("friend", "reg"; empty: none).
    void choose_panel(const QString& which);
    QString chosen_panel() const { return panel_; }

    // Runs one relay call on the page's worker and reports in `status` and the
    // dialog "LINE 設定". `on_success` runs on the UI thread first; a false
    // answer turns the success into `failure_text`.
    void line_save_async(QLabel* status, std::function<void()> push_fn, const QString& ok_msg,
                         std::function<bool()> on_success = {}, const QString& failure_text = {});

private:
    void build_line_relay_card(QWidget* parent);
    void build_connection(QWidget* parent, QVBoxLayout* lay);
    void build_sections(QWidget* parent, QVBoxLayout* lay);
    void build_friend_panel(QWidget* parent, QVBoxLayout* lay);
    void build_reg_panel(QWidget* parent, QVBoxLayout* lay);
    void load_relay_config();
    // Connection summary, sections and addresses after the stored values.
    void refresh_state();
    void set_status(QLabel* l, const QString& text, const char* color);

    SettingsPage& page_;
    QString panel_;
    QPointer<QWidget> conn_editor_, conn_summary_, sections_;
    QPointer<QLabel> conn_line_, conn_status_, send_status_, friend_status_, reg_status_;
    QPointer<QLineEdit> conn_url_, conn_shop_, conn_key_, token_, secret_, login_id_, login_secret_;
    QPointer<QPushButton> sel_friend_, sel_reg_;
    QPointer<QWidget> friend_panel_, reg_panel_;
    CopyRow webhook_row_, callback_row_, reg_row_;
};

}  // namespace tw::ui
