/*
 * Lets staff choose what to print and check labels before they go out. The print menu opens a
 * review window for one kind of label; that window builds a row per labelled piece, with one note
 * and a count for each kind, and confirm_print hands the counts to print_order_labels kind by
 * kind. An edited note goes into the page's pieces and, where the piece has a database row, into
 * the database. Rows know their piece by its index, so the page's list must keep its order while
 * the window is open. The page is redrawn once on closing.
 */
#include "shell/label_review.h"

#include <spdlog/spdlog.h>

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/database.h"
#include "store/piece_notes.h"

namespace tw::shell {

namespace {

// Raised by the review window's constructor and lowered by its destructor, so any_open stays true
// until the window is destroyed, not merely closed.
int g_open_reviews = 0;

std::vector<LabelProfile> ordered_profiles(const std::vector<LabelProfile>& asked) {
    std::vector<LabelProfile> out;
    // Walking the fixed list puts the profiles in printing order and drops duplicates. The
    // fallback to wash labels means profiles_ is never empty, on which the calls to front() rely.
    for (LabelProfile p : LABEL_PROFILES)
        if (std::find(asked.begin(), asked.end(), p) != asked.end()) out.push_back(p);
    if (out.empty()) out.push_back(LabelProfile::wash);
    return out;
}

std::string joined_nouns(const std::vector<LabelProfile>& ps) {
    std::vector<std::string> n;
    for (auto p : ps) n.push_back(profile_noun(p));
    return text::join(n, "、");
}

// A missing field, blank text and anything that is not a whole number read as 0. Negative numbers
// come through, and count_of raises them to 0.
int read_count(const QLineEdit* e) {
    if (!e) return 0;
    bool ok = false;
    const int v = e->text().trimmed().toInt(&ok);
    return ok ? v : 0;
}

}  // namespace

// ---- print menu ----

PrintChoicePopup::PrintChoicePopup(QWidget* parent, OrderPageFields& page)
    : BasePopup(parent, QStringLiteral("選擇列印項目"), 640, 210), page_(page) {
    auto* lay = new QVBoxLayout(body_frame());
    auto* line = plain_label(QStringLiteral("請選擇要列印的單據類型"), body_frame());
    line->setAlignment(Qt::AlignCenter);
    lay->addWidget(line);

    // Kept apart from `this` because the buttons use them after close(), when the menu itself
    // should no longer be relied on.
    OrderPageFields* pg = &page_;
    QWidget* owner = parent;
    std::vector<ButtonDef> button_defs;
    button_defs.emplace_back(
        QStringLiteral("明細清單"),
        [this, pg] {
            // The order counts: the focused entry is committed first, so the receipt is not
            // printed ahead of it.
            commit_focused_entry(pg->page_widget());
            close();
            pg->print_receipt();
        },
        QStringLiteral("primary"), QStringLiteral("🧾"), 165, 52);
    const std::pair<LabelProfile, const char*> kinds[] = {{LabelProfile::item, "🔖"},
                                                          {LabelProfile::wash, "🏷️"}};
    for (const auto& [profile, emoji] : kinds) {
        if (!label_profile_enabled(page_, profile)) continue;
        // A copy for the lambda, which runs long after the `kinds` array has gone out of scope.
        const LabelProfile p = profile;
        button_defs.emplace_back(
            to_q(profile_noun(p)),
            [this, pg, owner, p] {
                close();
                // The review window gets the menu's parent, not the menu, as its owner; a child of
                // the menu would be destroyed with it.
                new LabelPrintReviewPopup(owner, *pg, {p});
            },
            QStringLiteral("default"), QString::fromUtf8(emoji), 165, 52);
    }
    add_button_bar(button_defs, QStringLiteral("fill"));
}

// ---- review window ----

bool LabelPrintReviewPopup::any_open() {
    return g_open_reviews > 0;
}

LabelPrintReviewPopup::LabelPrintReviewPopup(QWidget* parent, OrderPageFields& page,
                                             std::vector<LabelProfile> profiles)
    : BasePopup(parent, QString(), 800, 600), page_(page), profiles_(ordered_profiles(profiles)) {
    ++g_open_reviews;
    const bool both = profiles_.size() > 1;
    const std::string noun = both ? "標籤" : profile_noun(profiles_.front());
    setWindowTitle(to_q(noun + "列印檢視與編輯"));
    if (both) center_window(this, parent, 1000, 600);

    const std::string text_color = text::trim(config::theme().TEXT_COLOR);
    // There is no dark flag to ask here: white text in the theme is taken as the sign that the
    // window needs a dark ground.
    const bool dark = text_color == "#FFFFFF" || text_color == "#ffffff" || text_color == "white";
    QPalette pal = palette();
    pal.setColor(QPalette::Window, dark ? QColor(0x2B, 0x2B, 0x2B) : QColor(Qt::white));
    setPalette(pal);

    auto* lay = new QVBoxLayout(body_frame());
    std::string oid = page_.current_loaded_oid();
    // The same fallback as in build_label_item_data, so the heading shows the number that the
    // labels will carry.
    if (oid.empty()) oid = page_.shown_order_number();
    auto* head = plain_label(to_q("準備列印" + joined_nouns(profiles_) + " - 單號: " + oid), body_frame());
    QFont hf = head->font();
    hf.setBold(true);
    // Three points over the size the code gave the font it copies, which
    // the scale in use then takes.
    hf.setPointSizeF(code_font_size(hf) + 3);
    head->setFont(hf);
    lay->addWidget(head);
    if (both) {
        auto* hint =
            plain_label(QStringLiteral("摘要兩種標籤共用,改一次就好;各標籤張數可分開設定。"), body_frame());
        hint->setStyleSheet(QStringLiteral("color: #6B7280;"));
        lay->addWidget(hint);
    }
    totals_ = plain_label(QString(), body_frame());
    lay->addWidget(totals_);

    auto* scroll = new QScrollArea(body_frame());
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    auto* list = new QVBoxLayout(inner);
    list->setAlignment(Qt::AlignTop);
    scroll->setWidget(inner);
    lay->addWidget(scroll, 1);

    // Place of each piece in its group, and which group it belongs to.
    std::map<size_t, std::pair<size_t, size_t>> place;  // index -> (group number, place from 1)
    std::map<size_t, size_t> group_size;
    const auto groups = page_.group_items();
    for (size_t g = 0; g < groups.size(); ++g) {
        group_size[g] = groups[g].indices.size();
        // For a group holding the pieces 3 and 4, piece 4 gets place 2 and its row reads "第2件".
        for (size_t k = 0; k < groups[g].indices.size(); ++k) place[groups[g].indices[k]] = {g, k + 1};
    }

    const auto pieces = labelled_pieces(page_);
    if (pieces.empty()) list->addWidget(plain_label(QStringLiteral("無可列印的衣物項目"), inner));
    // A piece outside every group counts as a group of its own.
    constexpr size_t LONE = size_t(1) << 40;
    bool first = true;
    size_t prev_group = 0;
    for (size_t idx : pieces) {
        const OrderPiece& piece = page_.current_items()[idx];
        const auto pl = place.find(idx);
        // The large offset keeps lone pieces clear of real group numbers. Piece 5 becomes LONE +
        // 5, which differs from its neighbours, so it is set off by a rule on both sides.
        const size_t group = pl == place.end() ? LONE + idx : pl->second.first;
        // The `first` flag is needed because the starting value of prev_group, 0, is also the
        // number of a real group.
        if (!first && group != prev_group) {
            auto* rule = new QFrame(inner);
            rule->setFixedHeight(2);
            rule->setStyleSheet(QStringLiteral("background: #CBD5E1;"));
            list->addWidget(rule);
        }
        prev_group = group;
        first = false;

        PieceRow row;
        row.index = idx;
        auto* w = new QWidget(inner);
        auto* h = new QHBoxLayout(w);
        const std::string item = piece.values.size() > 0 ? piece.values[0] : "";
        const std::string method = piece.values.size() > 1 ? piece.values[1] : "";
        auto* name = plain_label(to_q(item + " (" + method + ")"), w);
        QFont nf = name->font();
        nf.setBold(true);
        name->setFont(nf);
        h->addWidget(name);
        // The test against LONE comes first: a lone piece has no entry in group_size, and the
        // lookup would add one. It also guards `pl`, which is the end iterator for such a piece
        // and is read only when in_group is true.
        const bool in_group = group < LONE && group_size[group] > 1;
        row.place =
            plain_label(in_group ? to_q("第" + std::to_string(pl->second.second) + "件") : QString(), w);
        row.place->setStyleSheet(QStringLiteral("color: #1E40AF;"));
        h->addWidget(row.place);
        h->addWidget(plain_label(QStringLiteral("摘要:"), w));
        row.note = new QLineEdit(to_q(piece.values.size() > 6 ? piece.values[6] : ""), w);
        h->addWidget(row.note, 1);
        // The position this row will have once it is pushed below. It stays valid because rows are
        // added only in this constructor.
        const size_t r = rows_.size();
        // Fires on Return or when the entry loses the focus, so a note is stored once per edit and
        // not at each keystroke.
        connect(row.note, &QLineEdit::editingFinished, this, [this, r] { save_note(r); });
        for (size_t p = 0; p < profiles_.size(); ++p) {
            h->addWidget(plain_label(to_q(profile_noun(profiles_[p]) + "張數:"), w));
            auto* minus = new QPushButton(QStringLiteral("-"), w);
            // Starts from the piece's own quantity, the same number the silent run would print.
            auto* count = new QLineEdit(QString::number(piece_quantity(piece)), w);
            auto* plus = new QPushButton(QStringLiteral("+"), w);
            minus->setFixedWidth(32);
            plus->setFixedWidth(32);
            count->setFixedWidth(48);
            count->setAlignment(Qt::AlignCenter);
            h->addWidget(minus);
            h->addWidget(count);
            h->addWidget(plus);
            QPointer<QLineEdit> c(count);
            connect(minus, &QPushButton::clicked, this, [this, c] {
                if (!c) return;
                // setText does not emit textEdited, so the buttons have to refresh the totals
                // themselves; the connection on the count field covers typing only. The minus
                // button stops at 0.
                c->setText(QString::number(std::max(0, read_count(c) - 1)));
                update_totals();
            });
            connect(plus, &QPushButton::clicked, this, [this, c] {
                if (!c) return;
                c->setText(QString::number(read_count(c) + 1));
                update_totals();
            });
            connect(count, &QLineEdit::textEdited, this, [this] { update_totals(); });
            row.counts.emplace_back(count);
            row.minus.emplace_back(minus);
            row.plus.emplace_back(plus);
        }
        list->addWidget(w);
        rows_.push_back(row);
    }

    add_button_bar({ButtonDef(
                        QStringLiteral("取消"), [this] { close(); }, QStringLiteral("default"),
                        QStringLiteral("❌"), 130),
                    ButtonDef(
                        QStringLiteral("確認列印"), [this] { confirm_print(); }, QStringLiteral("primary"),
                        QStringLiteral("🖨️"), 150)});
    update_totals();
}

// No redraw here: a window destroyed with its parent may outlive the page.
LabelPrintReviewPopup::~LabelPrintReviewPopup() {
    --g_open_reviews;
}

// The one place where a typed count becomes a usable number: never negative, and 0 for a row or
// profile that does not exist. The totals line and the print run both read it, so they agree.
int LabelPrintReviewPopup::count_of(size_t row, size_t profile) const {
    if (row >= rows_.size() || profile >= rows_[row].counts.size()) return 0;
    return std::max(0, read_count(rows_[row].counts[profile]));
}

QString LabelPrintReviewPopup::totals_text() const {
    std::vector<int> sums(profiles_.size(), 0);
    for (size_t r = 0; r < rows_.size(); ++r)
        for (size_t p = 0; p < profiles_.size(); ++p) sums[p] += count_of(r, p);
    std::string out = "共 " + std::to_string(rows_.size()) + " 件";
    const std::string sep = "\u3000·\u3000";
    if (profiles_.size() == 1) {
        out += sep + "本次共印 " + std::to_string(sums[0]) + " 張";
    } else {
        std::vector<std::string> parts;
        int all = 0;
        for (size_t p = 0; p < profiles_.size(); ++p) {
            // With two kinds at 3 and 2 labels the line names both sums and then the joint total
            // of 5. A single kind shows just its own sum.
            parts.push_back(profile_noun(profiles_[p]) + " " + std::to_string(sums[p]) + " 張");
            all += sums[p];
        }
        out += sep + "本次共印 " + text::join(parts, "、") + "(合計 " + std::to_string(all) + " 張)";
    }
    return to_q(out);
}

void LabelPrintReviewPopup::update_totals() {
    if (totals_) totals_->setText(totals_text());
}

void LabelPrintReviewPopup::save_note(size_t r) {
    if (r >= rows_.size() || !rows_[r].note) return;
    auto& items = page_.current_items();
    const size_t idx = rows_[r].index;
    // The index was taken when the window opened, so it is checked against the list as it is now.
    if (idx >= items.size()) return;
    OrderPiece& piece = items[idx];
    const std::string note = from_q(rows_[r].note->text());
    // The note is the seventh value. A shorter list is filled up with empty texts so that index 6
    // exists.
    if (piece.values.size() < 7) piece.values.resize(7);
    piece.values[6] = note;

    DatabaseManager* db = page_.db();
    const std::string oid = page_.current_loaded_oid();
    // A piece may be stored without the page knowing its row. The row is then looked up by order
    // and piece uid, and the result is kept on the piece, so a later edit can skip the search.
    if (db && !piece.item_id && !oid.empty() && !piece.piece_uid.empty()) {
        piece.item_id = piece_notes::find_item_id(*db, oid, piece.piece_uid);
    }
    // A piece of an order not yet saved keeps its note on the page only.
    if (db && piece.item_id && !piece_notes::set_summary(*db, *piece.item_id, note))
        spdlog::warn("label review: note of order_items row {} not stored", *piece.item_id);

    try {
        // Other entries with the same uid get the note too, in memory only. An empty uid is left
        // out because it would match unrelated pieces that have none either.
        if (!piece.piece_uid.empty())
            for (size_t k = 0; k < items.size(); ++k) {
                if (k == idx || items[k].piece_uid != piece.piece_uid) continue;
                if (items[k].values.size() < 7) items[k].values.resize(7);
                items[k].values[6] = note;
            }
    } catch (const std::exception& e) {
        spdlog::warn("同步摘要回訂單頁失敗(列印內容不受影響): {}", e.what());
    }
}

bool LabelPrintReviewPopup::confirm_print() {
    // Comes before the counts and notes are used, so that an entry still being edited is finished
    // first and its note can reach the page's pieces.
    commit_focused_entry(this);
    int sum = 0;
    for (size_t r = 0; r < rows_.size(); ++r)
        for (size_t p = 0; p < profiles_.size(); ++p) sum += count_of(r, p);
    // The window stays open here, so the counts can be corrected.
    if (sum == 0) {
        show_toast(this, QStringLiteral("列印總數為 0"));
        return false;
    }
    LabelRunResult all;
    // Each kind is a run of its own and is numbered from 1 to its own total. Rows with count 0 are
    // passed along, and print_order_labels skips them.
    for (size_t p = 0; p < profiles_.size(); ++p) {
        std::vector<std::pair<size_t, int>> run;
        for (size_t r = 0; r < rows_.size(); ++r) run.emplace_back(rows_[r].index, count_of(r, p));
        const LabelRunResult res = print_order_labels(page_, profiles_[p], run);
        all.printed += res.printed;
        all.failed += res.failed;
        all.total += res.total;
    }
    const std::string noun = profiles_.size() > 1 ? "標籤" : profile_noun(profiles_.front());
    // The outcome is shown on the page because this window closes right afterwards.
    QWidget* target = page_.page_widget();
    if (all.failed == 0)
        show_toast(target, to_q("標籤列印指令已發送 (共 " + std::to_string(all.total) + " 張)"));
    else if (all.printed > 0)
        show_toast(target, to_q("⚠️ 部分失敗:" + std::to_string(all.printed) + " 張成功、" +
                                std::to_string(all.failed) + " 張失敗\n請檢查印表機"));
    else
        show_toast(target, to_q("❌ " + noun + "列印失敗,請檢查印表機連線與設定"));
    close();
    // True means that the run was carried out, not that each label printed; failures are told by
    // the toast alone.
    return true;
}

void LabelPrintReviewPopup::redraw_page_once() {
    // done and closeEvent may both run for one closing, and the page should be drawn only once.
    // The flag is set before the redraw, so a call arriving during it is turned away as well.
    if (redrawn_) return;
    redrawn_ = true;
    page_.render_items();
}

void LabelPrintReviewPopup::done(int r) {
    // The redraw precedes the base call, so nothing of this window or the page is touched once the
    // base class has finished closing.
    redraw_page_once();
    BasePopup::done(r);
}

void LabelPrintReviewPopup::closeEvent(QCloseEvent* e) {
    redraw_page_once();
    BasePopup::closeEvent(e);
}

}  // namespace tw::shell
