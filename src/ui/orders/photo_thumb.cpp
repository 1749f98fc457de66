/*
 * Turns a left click on a thumbnail into a popup that decodes the photo from its path again, so
 * the label holds no large image in memory.
 */
#include "ui/orders/photo_thumb.h"

#include <QImageReader>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "shell/popup.h"
#include "shell/widgets.h"

namespace tw::ui {

shell::BasePopup* open_photo_enlargement(QWidget* parent, const QString& path) {
    auto* pop = new shell::BasePopup(parent, QString::fromUtf8("放大檢視"), 1000, 800);
    pop->setObjectName(QStringLiteral("photo_enlargement"));
    auto* v = new QVBoxLayout(pop->body_frame());
    auto* l = new QLabel(pop->body_frame());
    l->setObjectName(QStringLiteral("enlarged_photo"));
    l->setAlignment(Qt::AlignCenter);
    const QImage img = shell::load_image_contain(path, QSize(950, 750));
    if (img.isNull()) {
        // The contained load returns no reason, so the file is read once more just for the error
        // text; if that read succeeds, the path is shown instead.
        QImageReader reader(path);
        const QString why = reader.read().isNull() ? reader.errorString() : path;
        // Keeps a path or message with angle brackets from being rendered as markup.
        l->setTextFormat(Qt::PlainText);
        l->setText(QString::fromUtf8("無法載入圖片: ") + why);
    } else {
        l->setPixmap(QPixmap::fromImage(img));
    }
    v->addWidget(l, 1);
    return pop;
}

PhotoThumb::PhotoThumb(QWidget* parent, QString path) : QLabel(parent), path_(std::move(path)) {
    setObjectName(QStringLiteral("photo_thumb"));
    setCursor(Qt::PointingHandCursor);
}

void PhotoThumb::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        // Parented to the top-level window, so the popup does not go away with the thumbnail.
        open_photo_enlargement(window(), path_);
        return;
    }
    QLabel::mouseReleaseEvent(e);
}

}  // namespace tw::ui
