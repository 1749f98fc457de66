#pragma once
// The colours-and-patterns tab: the two libraries of the intake and the
// garment-condition quick tags.
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <string>

#include "store/settings_file.h"

class QLineEdit;
class QTableWidget;
class QWidget;

namespace tw::ui {

class SettingsPage;

class ColorsTab : public QObject {
    Q_OBJECT
public:
    explicit ColorsTab(SettingsPage& page);

    void setup_order_cp(QWidget* frame);
    void build_library_card(QWidget* frame);
    void build_tags_card(QWidget* frame);
    // At every showing of the page.
    void on_show();
    void refresh_c();
    void refresh_p();
    // The swatch of a colour text, drawn once and kept for the page's life.
    QPixmap get_color_block(const QString& hex);
    void add_color();
    void del_color();
    void add_pattern();
    void del_pattern();
    void save_condition_tags();
    void load_condition_tags(const Json& s);

    QPointer<QTableWidget> color_table;
    QPointer<QTableWidget> pattern_table;
    QPointer<QLineEdit> tags_entry;

private:
    void name_popup(bool color);
    void confirm_delete(QTableWidget* table, int name_col, bool color);

    SettingsPage& page_;
    QHash<QString, QPixmap> swatches_;
};

}  // namespace tw::ui
