#pragma once
// The about tab: the version, a check for a newer one on a worker, and the
// start of the update flow for what the check found.
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "store/settings_file.h"

class QLabel;
class QPushButton;
class QWidget;

namespace tw::ui {

class SettingsPage;

class AboutTab : public QObject {
    Q_OBJECT
public:
    explicit AboutTab(SettingsPage& page);

    void setup_about(QWidget* frame);
    void check_update_clicked();
    void render_update_result(const std::optional<Json>& manifest);
    void start_update();

    // Starts the update flow; false with `error` when it could not start.
    // Tests put their own in.
    std::function<bool(const Json& manifest, std::string& error)> start_flow;

    QPointer<QLabel> version_label;
    QPointer<QLabel> status_label;
    QPointer<QPushButton> check_button;
    QPointer<QPushButton> download_button;
    const std::optional<Json>& pending_update() const { return pending_; }

private:
    void set_status(const QString& text, const char* color);

    SettingsPage& page_;
    QWidget* card_content_ = nullptr;
    std::optional<Json> pending_;
};

}  // namespace tw::ui
