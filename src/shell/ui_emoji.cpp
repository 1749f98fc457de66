#include "shell/ui_emoji.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>
#include <cmath>

#include "platform/qt/fonts.h"
#include "shell/emoji_images.h"
#include "shell/emoji_source.h"
#include "shell/emoji_text.h"
#include "shell/scaled_images.h"

namespace tw::shell::ui_emoji {

namespace {

// Dynamic properties kept on each handled widget.
constexpr const char* P_APPLIED = "tw_emoji_applied";    // text as last set by us
constexpr const char* P_AUTO = "tw_emoji_auto";          // icon is ours
constexpr const char* P_ICON_KEY = "tw_emoji_icon_key";  // cacheKey of our button icon
constexpr const char* P_IMAGE = "tw_emoji_image";        // label image
constexpr const char* P_BASE_MARGIN = "tw_emoji_base_margin";
constexpr const char* P_KEEP = "tw_emoji_keep";  // program compares this text
// The emoji an image of ours was drawn from and its size at 100%, so a
// change of scale draws it again at the size a start at that scale shows.
constexpr const char* P_IMG_EMOJI = "tw_emoji_img_emoji";
constexpr const char* P_IMG_BASE = "tw_emoji_img_base";

bool g_installed = false;

double font_points(const QFont& f) {
    const double pt = f.pointSizeF();
    if (pt > 0) return pt;
    return 0;  // pixel-sized or unreadable: the default size applies
}

bool is_plain_label(const QLabel* l) {
    const Qt::TextFormat fmt = l->textFormat();
    if (fmt == Qt::RichText || fmt == Qt::MarkdownText) return false;
    return !(fmt == Qt::AutoText && Qt::mightBeRichText(l->text()));
}

bool strips_only(const QWidget* w) {
    // Widgets that cannot carry an image, and the labels of native boxes.
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) return true;
    return qobject_cast<const QMessageBox*>(w->window()) != nullptr;
}

void set_label_image(QLabel* l, const QPixmap& pm) {
    if (!l->property(P_BASE_MARGIN).isValid()) l->setProperty(P_BASE_MARGIN, l->contentsMargins().left());
    QMargins m = l->contentsMargins();
    m.setLeft(l->property(P_BASE_MARGIN).toInt() + (pm.isNull() ? 0 : pm.width()));
    l->setContentsMargins(m);
    l->setProperty(P_IMAGE, pm.isNull() ? QVariant() : QVariant::fromValue(pm));
    l->update();
}

QString widget_text(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    return {};
}

void raw_set_text(QWidget* w, const QString& t) {
    w->setProperty(P_APPLIED, t);
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(t);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(t);
}

bool shows_explicit_image(const QWidget* w) {
    const bool auto_icon = w->property(P_AUTO).toBool();
    if (auto* l = qobject_cast<const QLabel*>(w)) return !auto_icon && l->property(P_IMAGE).isValid();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        if (b->icon().isNull()) return false;
        return !auto_icon || b->icon().cacheKey() != w->property(P_ICON_KEY).toLongLong();
    }
    return false;
}

// Shows `pm` as the widget's image (a label's left of its text, a button's
// icon) and notes it as ours. A button's icon size is `icon_base` at 100%,
// or the image's own size when none is given.
void show_image(QWidget* w, const QPixmap& pm, QSize icon_base = {}) {
    if (auto* l = qobject_cast<QLabel*>(w)) {
        set_label_image(l, pm);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        const QIcon icon = pm.isNull() ? QIcon() : QIcon(pm);
        b->setIcon(icon);
        if (icon_base.isValid())
            set_scaled_icon_size(b, icon_base);
        else if (!pm.isNull())
            b->setIconSize(pm.size());
        w->setProperty(P_ICON_KEY, icon.cacheKey());
    }
}

QSize times(QSize base, double f) {
    return {static_cast<int>(std::lround(base.width() * f)),
            static_cast<int>(std::lround(base.height() * f))};
}

// An emoji image of `base` size at 100%, drawn at the live factor the
// widget carries (a widget not yet scaled gets it when it is).
void show_emoji(QWidget* w, const QString& emoji, QSize base) {
    w->setProperty(P_IMG_EMOJI, emoji);
    w->setProperty(P_IMG_BASE, base);
    show_image(w, get_local_emoji(emoji, times(base, widget_scale(w))), base);
}

void forget_emoji(QWidget* w) {
    w->setProperty(P_IMG_EMOJI, QVariant());
    w->setProperty(P_IMG_BASE, QVariant());
}

void set_auto_icon(QWidget* w, const QString& emoji, int base_px) {
    w->setProperty(P_AUTO, !emoji.isEmpty());
    if (emoji.isEmpty()) {
        forget_emoji(w);
        show_image(w, QPixmap());
    } else {
        show_emoji(w, emoji, QSize(base_px, base_px));
    }
}

// The text rule of labels and buttons for a change to `text`.
void apply_text(QWidget* w, const QString& text, const QFont* font, bool explicit_image) {
    if (w->property(P_KEEP).toBool()) return;
    if (auto* l = qobject_cast<QLabel*>(w); l && !is_plain_label(l)) return;
    const EmojiSplit s = split_color_emoji(text);
    if (strips_only(w)) {
        raw_set_text(w, s.text);
        return;
    }
    if (s.emoji.isEmpty()) {
        // The text this rule left (its emoji taken out into the icon) keeps
        // the icon when the rule runs over it again, as on first polish.
        const bool ours = w->property(P_APPLIED).toString() == text;
        if (w->property(P_AUTO).toBool() && !explicit_image && !ours) set_auto_icon(w, QString(), 0);
        raw_set_text(w, text);
        return;
    }
    const QString cleaned = s.text.trimmed().isEmpty() ? QString() : QStringLiteral(" ") + s.text;
    if (explicit_image || shows_explicit_image(w)) {
        raw_set_text(w, s.text);
        return;
    }
    // The icon's size follows the font's size at 100% (a given font is the
    // code's own); a start at a larger scale draws that size larger.
    const double pt = font ? font_points(*font) : font_points(w->font()) / font_scale(w);
    set_auto_icon(w, s.emoji, emoji_icon_size(pt));
    raw_set_text(w, cleaned);
}

bool handled_kind(const QObject* o) {
    return qobject_cast<const QLabel*>(o) || qobject_cast<const QAbstractButton*>(o);
}

// Paints a label's image just left of where its text starts.
void paint_label_image(QLabel* l) {
    const QVariant v = l->property(P_IMAGE);
    if (!v.isValid()) return;
    const QPixmap pm = v.value<QPixmap>();
    const QRect cr = l->contentsRect();
    const Qt::Alignment al = QStyle::visualAlignment(l->layoutDirection(), l->alignment());
    const QString first_line = l->text().section(u'\n', 0, 0);
    const int tw = std::min(cr.width(), l->fontMetrics().horizontalAdvance(first_line));
    int x = cr.left();
    if (al & Qt::AlignHCenter)
        x = cr.left() + (cr.width() - tw) / 2;
    else if (al & Qt::AlignRight)
        x = cr.right() - tw;
    x -= pm.width();
    int y = cr.top() + (cr.height() - pm.height()) / 2;
    if (al & Qt::AlignTop) y = cr.top() + std::max(0, (l->fontMetrics().height() - pm.height()) / 2);
    QPainter p(l);
    p.drawPixmap(std::max(0, x), y, pm);
}

// Table cells show the cell rule's text; the stored value stays as it is.
class EmojiCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant& value, const QLocale& locale) const override {
        return emoji_cell_text(QStyledItemDelegate::displayText(value, locale));
    }
};

class EmojiFilter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Polish:
                if (handled_kind(o)) apply(static_cast<QWidget*>(o));
                if (auto* view = qobject_cast<QAbstractItemView*>(o)) adopt_view(view);
                break;
            case QEvent::Paint:
                if (handled_kind(o)) {
                    auto* w = static_cast<QWidget*>(o);
                    if (w->property(P_APPLIED).toString() != widget_text(w) ||
                        !w->property(P_APPLIED).isValid())
                        apply(w);
                    if (auto* l = qobject_cast<QLabel*>(o); l && l->property(P_IMAGE).isValid()) {
                        // Let the label paint itself, then add the image.
                        static_cast<QObject*>(l)->event(e);
                        paint_label_image(l);
                        return true;
                    }
                }
                break;
            case QEvent::WindowTitleChange:
                if (o->isWidgetType()) {
                    auto* w = static_cast<QWidget*>(o);
                    const QString t = w->windowTitle();
                    const QString clean = strip_color_emoji(t);
                    if (clean != t) w->setWindowTitle(clean);
                }
                break;
            case QEvent::Show:
                if (auto* box = qobject_cast<QMessageBox*>(o)) {
                    box->setWindowTitle(strip_color_emoji(box->windowTitle()));
                    box->setText(strip_color_emoji(box->text()));
                    if (!box->informativeText().isEmpty())
                        box->setInformativeText(strip_color_emoji(box->informativeText()));
                }
                break;
            default:
                break;
        }
        return false;
    }

private:
    void adopt_view(QAbstractItemView* view) {
        if (!qobject_cast<QTableView*>(view) && !qobject_cast<QTreeView*>(view)) return;
        QAbstractItemDelegate* d = view->itemDelegate();
        // Only the stock delegate: a page's own delegate (and every drop-down
        // list's) is left alone.
        if (d && d->metaObject() == &QStyledItemDelegate::staticMetaObject)
            view->setItemDelegate(new EmojiCellDelegate(view));
    }
};

}  // namespace

void install() {
    if (g_installed) return;
    g_installed = true;
    platform::register_fonts();
    qApp->installEventFilter(new EmojiFilter(qApp));
}

bool installed() {
    return g_installed;
}

void set_text(QWidget* w, const QString& text, const QFont* font) {
    if (!w) return;
    apply_text(w, text, font, false);
}

void set_text_with_image(QWidget* w, const QString& text, const QPixmap& image) {
    if (!w) return;
    w->setProperty(P_AUTO, false);
    QString emoji;
    QSize base;
    if (emoji_source(image, &emoji, &base)) {
        show_emoji(w, emoji, base);
    } else {
        forget_emoji(w);
        show_image(w, image);
    }
    apply_text(w, text, nullptr, true);
}

bool scale_image(QWidget* w, double factor) {
    if (!has_own_image(w)) return false;
    const QSize size = times(w->property(P_IMG_BASE).toSize(), factor);
    const QPixmap pm = get_local_emoji(w->property(P_IMG_EMOJI).toString(), size);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (label_image(l).cacheKey() != pm.cacheKey()) set_label_image(l, pm);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // The icon's size is the live scale's to set: the code may have
        // given the button another.
        if (b->icon().availableSizes() != QList<QSize>{size}) {
            const QIcon icon(pm);
            b->setIcon(icon);
            w->setProperty(P_ICON_KEY, icon.cacheKey());
        }
    }
    return true;
}

bool has_own_image(const QWidget* w) {
    if (!w || !w->property(P_IMG_EMOJI).isValid()) return false;
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return !b->icon().isNull() && b->icon().cacheKey() == w->property(P_ICON_KEY).toLongLong();
    return w->property(P_IMAGE).isValid();
}

void apply(QWidget* w) {
    if (!w) return;
    apply_text(w, widget_text(w), nullptr, false);
}

void keep_text(QWidget* w) {
    if (w) w->setProperty(P_KEEP, true);
}

bool has_auto_icon(const QWidget* w) {
    if (!w || !w->property(P_AUTO).toBool()) return false;
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return !b->icon().isNull() && b->icon().cacheKey() == w->property(P_ICON_KEY).toLongLong();
    return true;
}

QPixmap label_image(const QLabel* label) {
    const QVariant v = label ? label->property(P_IMAGE) : QVariant();
    return v.isValid() ? v.value<QPixmap>() : QPixmap();
}

}  // namespace tw::shell::ui_emoji
