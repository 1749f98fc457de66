#pragma once
// The settings page: a sidebar of groups and single entries, a header and one
// scroll area holding a frame per tab. The tabs are built one per step (the
// shell pre-builds them while the counter is idle) or all at once on first
// opening; the stored values are put into them by load_all_configs.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qt/devices.h"
#include "shell/page.h"
#include "shell/thread_group.h"
#include "store/settings_file.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QFrame;

namespace tw::ui {

class BagTab;
class CheckoutTab;
class LinePayInfoTab;
class DisplayTabs;
class HardwareTab;
class RulesTab;
class SecurityTab;
class MethodsTab;
class ColorsTab;
class CrmTabs;
class ReceiptTab;
class HotkeyTab;
class AboutTab;
class BarcodeTab;
class BackupTab;
class PhotoTab;

// Emoji, label and key of one tab entry in the sidebar.
struct SettingsEntry {
    const char* image;
    const char* label;
    const char* key;
};

class SettingsPage : public shell::Page {
    Q_OBJECT
public:
    static constexpr bool SUPPORTS_STAGED_BUILD = true;

    // Devices the hardware tab asks about; tests give their own.
    struct Options {
        std::function<QList<platform::SerialPortEntry>()> list_serial_ports;
        std::function<std::vector<int>()> probe_cameras;
    };

    SettingsPage(QWidget* area, shell::LaundryApp& controller, bool staged = false, Options options = {});
    ~SettingsPage() override;

    // The tabs reach the shell through the page.
    using Page::controller;

    bool is_built() const override { return staged_done_; }
    // One part of the staged build. The serial ports are listed on a worker
    // meanwhile: the hardware tab waits for them while other tabs go first.
    bool build_step() override;
    // The rest at once; the ports are listed here when no answer is there yet.
    void ensure_built() override;
    void on_show() override;

    void toggle_menu(const std::string& group);
    void switch_tab(const std::string& key);
    void load_all_configs();
    void safe_focus();

    QFrame* create_info_block(QWidget* parent, const QString& title, const QString& message);
    // (card, content frame)
    std::pair<QFrame*, QFrame*> create_card(QWidget* parent, const QString& title, const QString& image = {});

    // The settings object: empty when the file is missing, unreadable or damaged.
    Json read_json_safe() const;
    // One change of the tab's keys, made on the object now on disk under the
    // settings lock. `written` receives the object written. False (file
    // untouched, logged) when the file is damaged or cannot be written.
    bool write_json_safe(const std::function<void(Json&)>& change, Json* written = nullptr);
    // A tab's save: the write, then `confirm` as a toast (none when empty), or
    // the failure toast when nothing was written. With `to_print_settings`
    // the shell's print_settings becomes the object written.
    bool save_tab(const std::function<void(Json&)>& change, const QString& confirm,
                  bool to_print_settings = false);

    const std::string& current_view() const { return current_view_; }
    bool menu_expanded(const std::string& group) const;
    bool tab_built(const std::string& key) const;
    QString header_title() const;
    QLabel* autosave_label() const { return autosave_label_; }
    QScrollArea* scroll_area() const { return scroll_; }
    QWidget* tab_frame(const std::string& key) const;
    QPushButton* nav_button(const std::string& key) const;
    QPushButton* group_header(const std::string& group) const;
    const std::vector<std::string>& all_tabs() const { return all_tabs_; }
    const Options& options() const { return options_; }
    shell::ThreadGroup& workers() { return workers_; }

    // The tabs built so far (null before their builder ran).
    DisplayTabs* display() const { return display_; }
    SecurityTab* security() const { return security_; }
    HardwareTab* hardware() const { return hardware_; }
    BagTab* bag() const { return bag_; }
    RulesTab* rules() const { return rules_; }
    CheckoutTab* checkout() const { return checkout_; }
    LinePayInfoTab* line_pay() const { return line_pay_; }
    // The LINE Pay tab's status, after the payment methods changed.
    void refresh_lp_status();
    // The group save of the order tabs (hardware, bag wash, checkout); false
    // (the failure shown) when the file was not written.
    bool save_order_tab_settings();
    // The checkout tab's workflow as stored ("pre", "post", "ask"); none
    // while that tab is not there, so the stored value stays.
    std::optional<std::string> payment_workflow_choice() const;
    MethodsTab* methods() const { return methods_; }
    ColorsTab* colors() const { return colors_; }
    CrmTabs* crm() const { return crm_; }
    ReceiptTab* receipt() const { return receipt_; }
    HotkeyTab* hotkey() const { return hotkey_; }
    AboutTab* about() const { return about_; }
    BarcodeTab* barcode() const { return barcode_; }
    BackupTab* backup() const { return backup_; }
    PhotoTab* photo() const { return photo_; }
    // The display save button at the foot of a display tab.
    void add_display_save_button(QWidget* frame);
    // The printers for the print tabs: the list a worker made while the
    // other tabs were built (waited for when not done yet), else listed now.
    QStringList printer_choices();
    // The number in the hardware tab's camera choice; none when it holds none.
    std::optional<int64_t> camera_choice_number() const;

    // Shared on/off values of several tabs and the settings load.
    bool grading_enabled = false;
    bool auto_tag_enabled = false;
    bool bag_wash_mode = false;
    bool show_brand = false;

    using Builder = std::function<void(QWidget*)>;
    // Called by a builder: `step` goes on with the same tab on the next part,
    // before any other tab. Steps pushed in one part run in the order pushed.
    void continue_build(Builder step);

protected:
    // Runs one builder on its frame; tests put a failing one in here.
    virtual void run_builder(const std::string& key, const Builder& builder, QWidget* frame);

private:
    struct Menu {
        bool expanded = false;
        QPushButton* header = nullptr;
        QWidget* entries = nullptr;
        QString title;
        std::vector<std::string> tabs;
        std::string first;
    };

    void build_frame();
    void build_tab_frames();
    void create_group(const std::string& key, const char* image, const char* title,
                      const std::vector<SettingsEntry>& entries);
    void create_standalone(const std::string& key, const char* image, const char* title);
    void style_group_header(const Menu& m);
    void set_group_open(const std::string& group, bool open);
    void fill_queue();
    // One part: the first queued step that can run now. With
    // `list_ports_now` the hardware tab never waits: without the worker's
    // answer the ports are listed here.
    bool step(bool list_ports_now);
    void start_port_listing();
    void start_printer_listing();
    // Whether the worker's answer is there, waiting up to `wait` for it.
    bool ports_listed(std::chrono::milliseconds wait) const;
    // The worker's answer, or the ports listed now when there is none.
    QStringList port_choices_now() const;
    // A tab whose features are not open yet: its heading and the notice.
    void setup_pending(QWidget* parent, const QString& title, const QString& message);

    // The six loaders of load_all_configs; each tab fills its own.
    void load_ui_config();
    void load_backup_config();
    void load_crm_config();
    void load_order_rules();
    void load_topup_bonus();
    void load_condition_tags();

    Options options_;
    std::string current_view_ = "display_brand";
    std::map<std::string, Menu> menus_;
    std::vector<std::string> menu_order_;
    std::map<std::string, QPushButton*> nav_btns_;
    std::map<std::string, QString> nav_text_;
    std::vector<std::string> all_tabs_;
    std::map<std::string, QWidget*> frames_;
    std::map<std::string, bool> built_;
    struct Step {
        Builder builder;
        std::string key;
        // A later part of a tab already begun (not run through run_builder).
        bool follow_up = false;
    };
    // The sidebar and the tab frames, built before any tab.
    std::deque<std::function<void()>> frame_parts_;
    std::deque<Step> setup_queue_;
    std::vector<Builder> pushed_;
    bool staged_done_ = false;
    // The serial port choices as a worker listed them.
    struct PortListing {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<QStringList> choices;
    };
    std::shared_ptr<PortListing> ports_;
    // The printer names as a worker listed them: the print system is asked
    // off the window's thread (its first answer is slow).
    struct PrinterListing {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<QStringList> names;
    };
    std::shared_ptr<PrinterListing> printers_;

    QVBoxLayout* sidebar_layout_ = nullptr;
    QLabel* title_label_ = nullptr;
    QLabel* autosave_label_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* content_layout_ = nullptr;
    // Workers of the tabs; joined before the tabs go.
    shell::ThreadGroup workers_;
    DisplayTabs* display_ = nullptr;
    SecurityTab* security_ = nullptr;
    HardwareTab* hardware_ = nullptr;
    BagTab* bag_ = nullptr;
    RulesTab* rules_ = nullptr;
    CheckoutTab* checkout_ = nullptr;
    LinePayInfoTab* line_pay_ = nullptr;
    MethodsTab* methods_ = nullptr;
    ColorsTab* colors_ = nullptr;
    CrmTabs* crm_ = nullptr;
    ReceiptTab* receipt_ = nullptr;
    HotkeyTab* hotkey_ = nullptr;
    AboutTab* about_ = nullptr;
    BarcodeTab* barcode_ = nullptr;
    BackupTab* backup_ = nullptr;
    PhotoTab* photo_ = nullptr;
};

}  // namespace tw::ui
