// Native boxes speak the shop's language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTranslator>

#include "shell/application.h"
#include "support/qt/artefact.h"

namespace tw::test {
namespace {

TEST(QtTranslations, NativeBoxButtonsReadInChinese) {
    QTranslator* tr = shell::install_qt_translations(*qApp);
    ASSERT_NE(tr, nullptr) << "qtbase_zh_TW missing (scripts/deps installs qt6-translations-l10n)";
    struct Case {
        QMessageBox::StandardButton button;
        const char* english;
    };
    // Built after the translator is installed, so the standard buttons take their texts from it.
    QMessageBox box(QMessageBox::Question, QStringLiteral("刪除確認"), QStringLiteral("確定要刪除嗎？"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    for (const auto& c : {Case{QMessageBox::Yes, "Yes"}, Case{QMessageBox::No, "No"},
                          Case{QMessageBox::Ok, "OK"}, Case{QMessageBox::Cancel, "Cancel"}}) {
        const QString text = box.button(c.button)->text();
        // A substring match without regard to case also catches forms with a shortcut mark, such
        // as "&Yes".
        EXPECT_FALSE(text.contains(QLatin1String(c.english), Qt::CaseInsensitive)) << text.toStdString();
        bool han = false;
        // One character in the CJK Unified Ideographs block is enough, so a Latin shortcut letter
        // beside the Chinese text is allowed.
        for (QChar ch : text) han = han || (ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FFF);
        EXPECT_TRUE(han) << text.toStdString();
    }
    save_artefact(&box, QStringLiteral("native_question_box"));
    // The translator applies to the whole application, so it is removed before later tests in this
    // process run. The test owns the pointer and deletes it.
    QApplication::removeTranslator(tr);
    delete tr;
}

}  // namespace
}  // namespace tw::test
