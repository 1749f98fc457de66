/*
 * Fills a catalog that maps page names to factories, each making a new page inside the area it is
 * handed. Both page constructors pass themselves to one shared helper, which builds the visible
 * text. The order page has its own type because it must also implement OrderPageContract.
 */
#include "shell/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "shell/laundry_app.h"
#include "shell/qt_text.h"

namespace tw::shell {
namespace {

void fill(QFrame* frame, const std::string& name) {
    frame->setObjectName(to_q(name));
    auto* lay = new QVBoxLayout(frame);
    auto* label = new QLabel(to_q(name) + QStringLiteral("\n") + to_q("此頁面尚未建置"), frame);
    label->setObjectName(QStringLiteral("placeholder_text"));
    label->setAlignment(Qt::AlignCenter);
    // Plain text keeps Qt from guessing the format and reading a name as markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size:20pt;color:#6B7280;"));
    lay->addWidget(label);
}

}  // namespace

PlaceholderPage::PlaceholderPage(QWidget* area, LaundryApp& controller, const std::string& name)
    : Page(area, controller) {
    fill(this, name);
}

PlaceholderOrderPage::PlaceholderOrderPage(QWidget* area, LaundryApp& controller)
    : OrderPageContract(area, controller) {
    fill(this, "OrderPage");
}

PageCatalog placeholder_catalog() {
    PageCatalog c;
    for (const char* name : {"Dashboard", "SearchOrderPage", "PickedUpPage", "CustomerPage", "AccountingPage",
                             "StaffPage", "ServicePage", "ReportsPage", "SettingsPage"}) {
        // The factory runs after the loop has ended, so it captures its own copy of the name.
        const std::string n = name;
        c[n] = PageEntry{
            [n](QWidget* area, LaundryApp& app, bool) -> Page* { return new PlaceholderPage(area, app, n); },
            false};
    }
    c["OrderPage"] = PageEntry{
        [](QWidget* area, LaundryApp& app, bool) -> Page* { return new PlaceholderOrderPage(area, app); },
        false};
    return c;
}

}  // namespace tw::shell
