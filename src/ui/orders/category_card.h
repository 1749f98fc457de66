#pragma once
// A category's card in the service picker's left column: its name, running
// as a marquee when too long, and its selected look.
#include <QFrame>
#include <functional>
#include <string>

class QLabel;

namespace tw::shell {
class SafeSmoothMarqueeHelper;
}  // namespace tw::shell

namespace tw::ui {

class CategoryCard : public QFrame {
    Q_OBJECT
public:
    CategoryCard(QWidget* parent, const std::string& cat_name,
                 std::function<void(const std::string&)> command);
    void set_selected(bool is_selected);
    bool is_selected() const { return is_selected_; }
    const std::string& cat_name() const { return cat_name_; }
    shell::SafeSmoothMarqueeHelper* marquee() const { return marquee_; }
    void stop_marquee();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void paint(const QString& bg, const QString& border, const QString& fg);
    std::string cat_name_;
    std::function<void(const std::string&)> command_;
    bool is_selected_ = false;
    QLabel* name_ = nullptr;
    shell::SafeSmoothMarqueeHelper* marquee_ = nullptr;
};

// Splits a name into lines of five characters, at most twenty characters.
QString card_text(const std::string& name);

}  // namespace tw::ui
