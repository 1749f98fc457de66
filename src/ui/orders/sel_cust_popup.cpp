// The customer picker.
#include "ui/orders/sel_cust_popup.h"

#include <spdlog/spdlog.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/money.h"

namespace tw::ui {
namespace {

constexpr int PICKER_COLUMNS = 7;

}  // namespace

// A row's texts as shown, and the name as matched.
struct PickTexts {
    QString cols[PICKER_COLUMNS];
    QString name_key;
};

// What the worker hands the list: the rows and their texts, made off the UI thread.
struct SelCustPopup::Loaded {
    uint64_t generation = 0;
    std::vector<SelCustPopup::Row> rows;
    std::vector<PickTexts> texts;
};

namespace {
SelCustPopup::Loaded read_rows(DatabaseManager& db) {
    SelCustPopup::Loaded out;
    const auto customers = intake::customer_pick_rows(db);
    out.rows.reserve(customers.size());
    out.texts.reserve(customers.size());
    for (const auto& c : customers) {
        out.rows.push_back({c.id, c.name, c.phone, format_dollars(c.balance),
                            c.pending > 0 ? std::to_string(c.pending) + " 件" : "-", c.tags, c.note});
        PickTexts t;
        for (int i = 0; i < PICKER_COLUMNS; ++i) t.cols[i] = to_q(out.rows.back()[static_cast<size_t>(i)]);
        t.name_key = t.cols[1].toLower();
        out.texts.push_back(std::move(t));
    }
    return out;
}
}  // namespace

// The customers read at opening and the indices of those matching the key.
// A longer key that holds the previous one filters only the rows already
// shown; nothing is rebuilt per row on a keystroke.
class CustomerPickModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_rows(std::vector<SelCustPopup::Row> rows, std::vector<PickTexts> texts) {
        beginResetModel();
        rows_ = std::move(rows);
        texts_ = std::move(texts);
        key_.clear();
        shown_.resize(rows_.size());
        for (size_t i = 0; i < shown_.size(); ++i) shown_[i] = i;
        endResetModel();
    }

    // Name in any case, or phone as typed.
    void set_key(const QString& key) {
        const QString k = key.toLower();
        if (k == key_) return;
        std::vector<size_t> from;
        if (!key_.isEmpty() && k.contains(key_)) {
            from = std::move(shown_);
        } else {
            from.resize(rows_.size());
            for (size_t i = 0; i < from.size(); ++i) from[i] = i;
        }
        beginResetModel();
        key_ = k;
        shown_.clear();
        for (size_t i : from)
            if (k.isEmpty() || texts_[i].name_key.contains(k) || texts_[i].cols[2].contains(k))
                shown_.push_back(i);
        endResetModel();
    }

    // Hands the rows over and shows none.
    void take_rows(std::vector<SelCustPopup::Row>& rows, std::vector<PickTexts>& texts) {
        beginResetModel();
        rows = std::move(rows_);
        texts = std::move(texts_);
        rows_.clear();
        texts_.clear();
        shown_.clear();
        key_.clear();
        endResetModel();
    }

    const SelCustPopup::Row& row(int r) const { return rows_[shown_[static_cast<size_t>(r)]]; }
    const std::vector<SelCustPopup::Row>& all_rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(shown_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : PICKER_COLUMNS;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        if (role == Qt::DisplayRole)
            return texts_[shown_[static_cast<size_t>(index.row())]].cols[index.column()];
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return {};
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        static const char* const titles[] = {"代碼", "姓名", "電話", "儲值餘額", "待取", "標籤", "備註"};
        if (o != Qt::Horizontal || section < 0 || section >= PICKER_COLUMNS) return {};
        if (role == Qt::DisplayRole) return to_q(titles[section]);
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return {};
    }

private:
    std::vector<SelCustPopup::Row> rows_;
    std::vector<PickTexts> texts_;
    std::vector<size_t> shown_;
    QString key_;
};

SelCustPopup::SelCustPopup(QWidget* parent, std::function<void(const Row&)> callback,
                           shell::LaundryApp& controller)
    : BasePopup(parent, to_q("選取顧客"), 900, 700), callback_(std::move(callback)), controller_(controller) {
    auto* body = body_frame();
    auto* v = new QVBoxLayout(body);
    auto* card = new QFrame(body);
    card->setObjectName(QStringLiteral("cust_search_card"));
    card->setStyleSheet(
        QStringLiteral("#cust_search_card{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* top = new QHBoxLayout(card);
    top->addWidget(new QLabel(to_q("關鍵字:"), card));
    e_key_ = new QLineEdit(card);
    e_key_->setFixedWidth(300);
    e_key_->setPlaceholderText(to_q("輸入姓名或電話..."));
    top->addWidget(e_key_);
    top->addStretch(1);
    top->addWidget(shell::make_button(card, to_q("新增顧客"), QStringLiteral("add"), QStringLiteral("sm"),
                                      to_q("➕"), [this] { open_add_dialog(); }));
    v->addWidget(card);

    model_ = new CustomerPickModel(this);
    tree_ = new QTreeView(body);
    tree_->setModel(model_);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The note takes the spare room.
    tree_->header()->setStretchLastSection(true);
    // Fitted at every fill, in the font of the scale in use.
    shell::set_fitted_columns(tree_->header(), {0, 1, 2, 3, 4, 5});
    tree_->setStyleSheet(QStringLiteral("QTreeView::item:selected{background:%1;color:black;}")
                             .arg(shell::get_light_selection_color()));
    v->addWidget(tree_, 1);
    busy_ = new QLabel(to_q("⏳ 顧客資料讀取中…"), body);
    busy_->setAlignment(Qt::AlignCenter);
    busy_->setStyleSheet(QStringLiteral("color:#6B7280;"));
    busy_->hide();
    v->addWidget(busy_);

    auto* bottom = new QHBoxLayout();
    auto* hint = new QLabel(to_q("單擊選取後按右側按鈕,或直接雙擊帶入"), body);
    QFont f = hint->font();
    f.setPointSize(12);
    hint->setFont(f);
    hint->setStyleSheet(QStringLiteral("color:grey;"));
    bottom->addWidget(hint);
    bottom->addStretch(1);
    auto* ok = shell::make_button(
        body, to_q("帶入選取顧客"), QStringLiteral("primary"), QStringLiteral("sm"), to_q("✅"),
        [this] { confirm_selection(); }, 150, shell::ButtonOptions{{}, {}, {}, 36, {}, {}});
    bottom->addWidget(ok);
    v->addLayout(bottom);

    connect(e_key_, &QLineEdit::textEdited, this, [this] { filter(); });
    connect(e_key_, &QLineEdit::returnPressed, this, [this] {
        if (loading_)
            first_when_loaded_ = true;
        else
            select_first();
    });
    connect(tree_, &QTreeView::doubleClicked, this, [this] { sel(); });
    // Coming back from the new-customer dialog reads the list again; any
    // other return of focus keeps the rows read at opening.
    focus_conn_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (reload_on_return_ && now && isAncestorOf(now) && !(old && isAncestorOf(old))) {
            reload_on_return_ = false;
            refresh_data();
        }
    });
    refresh_data();
    e_key_->setFocus();
}

namespace {
// The picker kept, hidden, for the next opening over the same window.
QPointer<SelCustPopup>& spare_picker() {
    static QPointer<SelCustPopup> spare;
    return spare;
}
}  // namespace

SelCustPopup* SelCustPopup::open(QWidget* parent, std::function<void(const Row&)> callback,
                                 shell::LaundryApp& controller) {
    QPointer<SelCustPopup>& spare = spare_picker();
    // The window the picker stands over, as the popup picks it.
    QWidget* over = parent && parent->isVisible() ? parent->window() : parent;
    if (spare && !spare->isVisible() && spare->parentWidget() == over && &spare->controller_ == &controller) {
        spare->reopen(std::move(callback));
        return spare;
    }
    auto* p = new SelCustPopup(parent, std::move(callback), controller);
    if (!spare || spare->isVisible()) {
        // Closing hides it; the window that holds it deletes it.
        p->setAttribute(Qt::WA_DeleteOnClose, false);
        if (spare) spare->setAttribute(Qt::WA_DeleteOnClose, true);
        spare = p;
    }
    p->show();
    return p;
}

// As a new picker: an empty key, nothing chosen, the rows read again.
void SelCustPopup::reopen(std::function<void(const Row&)> callback) {
    callback_ = std::move(callback);
    chosen_ = false;
    first_when_loaded_ = false;
    reload_on_return_ = false;
    e_key_->clear();
    tree_->clearSelection();
    tree_->scrollToTop();
    refresh_data();
    // At the size a new picker takes: the scale may have changed since, and
    // the least size its layout measured while hidden is the old scale's.
    layout()->activate();
    const QSize size = size_at_scale();
    shell::center_window(this, parentWidget(), size.width(), size.height());
    raise();
    activateWindow();
    e_key_->setFocus();
}

// A hidden picker lets go of its rows; they are freed on the worker (ten
// thousand customers take a few milliseconds to free).
void SelCustPopup::hideEvent(QHideEvent* event) {
    BasePopup::hideEvent(event);
    // Kept only when closed: a picker hidden with its minimised window, or
    // one going away, keeps what it shows.
    if (event->spontaneous() || testAttribute(Qt::WA_DeleteOnClose)) return;
    ++generation_;  // a read still on its way is not shown
    auto old = std::make_shared<std::pair<std::vector<Row>, std::vector<PickTexts>>>();
    model_->take_rows(old->first, old->second);
    loader_.start([old = std::move(old)]() mutable { old.reset(); });
}

// Focus moves while the base classes tear down; the handler must not see a
// half-destroyed picker.
SelCustPopup::~SelCustPopup() {
    disconnect(focus_conn_);
}

void SelCustPopup::refresh_data() {
    // A long customer list takes longer than a frame to read: the window
    // opens at once and the rows follow.
    loading_ = true;
    busy_->show();
    tree_->setCursor(Qt::BusyCursor);
    const uint64_t generation = ++generation_;
    QPointer<SelCustPopup> self(this);
    DatabaseManager* db = controller_.db.get();
    loader_.start([self, db, generation] {
        auto loaded = std::make_shared<Loaded>();
        try {
            *loaded = read_rows(*db);
        } catch (const std::exception& e) {
            spdlog::warn("顧客清單讀取失敗: {}", e.what());
        }
        loaded->generation = generation;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, loaded] {
                if (self) self->show_rows(std::move(*loaded));
            },
            Qt::QueuedConnection);
    });
}

void SelCustPopup::show_rows(Loaded loaded) {
    if (loaded.generation != generation_) return;  // a newer read is on its way
    model_->set_rows(std::move(loaded.rows), std::move(loaded.texts));
    fit_columns();
    filter();
    loading_ = false;
    busy_->hide();
    tree_->unsetCursor();
    if (first_when_loaded_) {
        first_when_loaded_ = false;
        select_first();
    }
}

// Codes (up to 15 digits), names, phones and money show whole. Measured once
// per fill on the longest text of each column: its digits and signs are as
// wide as any other text of that length, so thousands of rows cost a handful
// of measurements. Measured in the font of the scale in use, at every
// opening; the rest is given at 100%.
void SelCustPopup::fit_columns() {
    using shell::scaled_px;
    const int minimum[PICKER_COLUMNS] = {scaled_px(75), scaled_px(90),  scaled_px(110), scaled_px(85),
                                         scaled_px(60), scaled_px(160), scaled_px(160)};
    const int pad = scaled_px(36);
    const QFontMetrics fm = tree_->fontMetrics();
    // Headings are drawn bold.
    QFont header_font = tree_->header()->font();
    header_font.setBold(true);
    const QFontMetrics header_fm(header_font);
    for (int c = 0; c < 5; ++c) {
        const std::string* longest = nullptr;
        qsizetype longest_len = -1;
        for (const auto& r : model_->all_rows()) {
            const qsizetype n = static_cast<qsizetype>(r[static_cast<size_t>(c)].size());
            if (n > longest_len) {
                longest_len = n;
                longest = &r[static_cast<size_t>(c)];
            }
        }
        int w =
            header_fm.horizontalAdvance(model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        if (longest) w = std::max(w, fm.horizontalAdvance(to_q(*longest)));
        tree_->setColumnWidth(c, std::max(minimum[c], w + pad));
    }
    // A mobile number is what staff look for: never cut it short, whatever
    // the font on this machine.
    tree_->setColumnWidth(2, std::max(tree_->columnWidth(2), fm.horizontalAdvance(to_q("0912345678")) + pad));
    tree_->setColumnWidth(5, minimum[5]);
}

void SelCustPopup::filter() {
    model_->set_key(e_key_->text());
}

void SelCustPopup::choose(const Row& row) {
    if (chosen_) return;
    chosen_ = true;
    if (callback_) callback_(row);
    close();
}

void SelCustPopup::sel() {
    const auto s = tree_->selectionModel()->selectedRows();
    if (!s.isEmpty()) choose(model_->row(s.front().row()));
}

void SelCustPopup::select_first() {
    if (model_->rowCount() > 0) choose(model_->row(0));
}

void SelCustPopup::confirm_selection() {
    const auto s = tree_->selectionModel()->selectedRows();
    if (!s.isEmpty()) {
        choose(model_->row(s.front().row()));
    } else if (model_->rowCount() == 1) {
        choose(model_->row(0));
    } else {
        shell::show_toast(this, to_q("請先在清單點選一位顧客"));
    }
}

void SelCustPopup::open_add_dialog() {
    shell::Page* page = nullptr;
    try {
        if (controller_.pages.contains("CustomerPage")) page = controller_.pages.at("CustomerPage");
    } catch (const std::exception& e) {
        spdlog::error("顧客頁無法開啟: {}", e.what());
        page = nullptr;
    }
    // The customer page offers its new-customer dialog as an invokable method.
    if (page && !dynamic_cast<shell::PlaceholderPage*>(page) &&
        QMetaObject::invokeMethod(page, "add_dialog", Qt::DirectConnection)) {
        reload_on_return_ = true;
        return;
    }
    shell::show_toast(this, to_q("此功能尚未開放,敬請期待"));
}

}  // namespace tw::ui
