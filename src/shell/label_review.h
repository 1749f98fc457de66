#pragma once
// The order page's print menu and the label review window, where staff check
// notes and set how many labels of each piece print.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <vector>

#include "shell/label_printing.h"
#include "shell/popup.h"

namespace tw::shell {

// "選擇列印項目": the receipt, and each label kind that is not switched off.
class PrintChoicePopup : public BasePopup {
    Q_OBJECT
public:
    PrintChoicePopup(QWidget* parent, OrderPageFields& page);

private:
    OrderPageFields& page_;
};

class LabelPrintReviewPopup : public BasePopup {
    Q_OBJECT
public:
    // No profile given means the wash label.
    LabelPrintReviewPopup(QWidget* parent, OrderPageFields& page, std::vector<LabelProfile> profiles = {});
    ~LabelPrintReviewPopup() override;

    // While any review window is open the order page holds back its LINE
    // question.
    static bool any_open();

    const std::vector<LabelProfile>& profiles() const { return profiles_; }
    QString totals_text() const;
    // Runs the print; false when nothing was to print (the window stays).
    bool confirm_print();

    // The rows, for the order page's tests and keyboard users alike.
    struct PieceRow {
        size_t index;  // into current_items()
        QPointer<QLineEdit> note;
        std::vector<QPointer<QLineEdit>> counts;  // one per profile
        std::vector<QPointer<QPushButton>> minus, plus;
        QPointer<QLabel> place;
    };
    const std::vector<PieceRow>& rows() const { return rows_; }

protected:
    void done(int r) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void save_note(size_t row);
    void update_totals();
    int count_of(size_t row, size_t profile) const;
    void redraw_page_once();

    OrderPageFields& page_;
    std::vector<LabelProfile> profiles_;
    std::vector<PieceRow> rows_;
    QLabel* totals_ = nullptr;
    bool redrawn_ = false;
};

}  // namespace tw::shell
