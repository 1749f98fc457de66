#pragma once
// A label for one line of plain text that is measured and laid out once per
// text: its size hints and its painting share one prepared QStaticText, where
// a QLabel shapes the same text again for each hint and each paint. Lists
// that change many labels at once (a page of rows) are laid out and drawn in
// a fraction of the time. Anything else a QLabel can show (rich text, a
// picture, word wrap, more than one line) is left to QLabel.
#include <QLabel>
#include <QStaticText>

namespace tw::shell {

class StaticTextLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool one_plain_line() const;
    const QStaticText& prepared() const;
    QSize text_hint() const;

    mutable QStaticText static_;
    mutable QString static_for_;
    mutable QFont static_font_;
    mutable bool static_ok_ = false;
};

}  // namespace tw::shell
