#pragma once
// A photo thumbnail that opens the photo large when clicked.
#include <QLabel>
#include <QString>

namespace tw::shell {
class BasePopup;
}

namespace tw::ui {

// The window "放大檢視": the photo upright, shrunk to fit 950 × 750 (a smaller
// photo keeps its size), or why it could not be read.
shell::BasePopup* open_photo_enlargement(QWidget* parent, const QString& path);

class PhotoThumb : public QLabel {
    Q_OBJECT
public:
    PhotoThumb(QWidget* parent, QString path);
    const QString& path() const { return path_; }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString path_;
};

}  // namespace tw::ui
