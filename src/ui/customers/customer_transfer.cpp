// The customer page's spreadsheet export and the transfer import.
#include "store/customer_transfer.h"

#include <spdlog/spdlog.h>

#include <QPointer>

#include "sheet/reader.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/clock.h"
#include "ui/customers/customer_page.h"
#include "ui/customers/import_wizard.h"

namespace tw::ui {
namespace {

namespace im = sheet::import_mapping;

// Linux matches file patterns by case, so both cases are listed.
const QString OPEN_FILTER = QStringLiteral(
    "Excel / CSV (*.xlsx *.xls *.csv *.XLSX *.XLS *.CSV);;Excel Files (*.xlsx *.XLSX);;CSV Files (*.csv "
    "*.CSV)");
const QString SAVE_FILTER = QStringLiteral("Excel Files (*.xlsx *.XLSX)");

// What the reading worker hands back to the page's thread. With ok false only title and text are
// used, for the error window; with ok true only prepared is read, and its columns and data are
// moved on into the wizard.
struct ReadAnswer {
    bool ok = false;
    QString title;
    QString text;
    im::Prepared prepared;
};

// Runs on a transfer worker, so it touches no widget and returns each failure as text to show.
// Three cases stop it: a file that can't be read, a sheet with no rows, and a header with no data
// under it. The title starts as the import failure, and only the unreadable file replaces it.
ReadAnswer read_for_import(const std::string& path) {
    ReadAnswer a;
    a.title = QStringLiteral("匯入失敗");
    const sheet::ReadResult r = sheet::read_first_sheet(path);
    if (!r.ok) {
        a.title = QStringLiteral("讀取失敗");
        a.text = to_q("無法讀取檔案: " + r.reason);
        return a;
    }
    if (r.rows.empty()) {
        a.text = QStringLiteral("檔案是空的");
        return a;
    }
    a.prepared = im::prepare(r.rows);
    if (a.prepared.data.empty()) {
        a.text = QStringLiteral("表頭底下沒有資料列");
        return a;
    }
    a.ok = true;
    return a;
}

}  // namespace

// Unlike the import, the export runs in the calling thread, so its outcome is shown as soon as the
// call returns. An empty register is an outcome of its own and gets a toast, not an error window.
void CustomerPage::export_excel() {
    const QString suggested = to_q("顧客資料_" + format_local(Clock::now(), "%Y%m%d") + ".xlsx");
    QString path = shell::get_save_file_name(this, QStringLiteral("匯出顧客資料"), suggested, SAVE_FILTER);
    if (path.isEmpty()) return;
    // The chosen name may lack the ending: "list" becomes "list.xlsx" and "list.csv" becomes
    // "list.csv.xlsx", while "LIST.XLSX" is kept as typed.
    if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) path += QStringLiteral(".xlsx");
    const auto r = customer_transfer::export_customers(*controller().db, from_q(path));
    switch (r.value) {
        case customer_transfer::ExportOutcome::written:
            shell::show_toast(this, QStringLiteral("匯出成功！"));
            break;
        case customer_transfer::ExportOutcome::empty:
            shell::show_toast(this, to_q(customer_transfer::NOTHING_TO_EXPORT));
            break;
        case customer_transfer::ExportOutcome::failed:
            spdlog::error("顧客匯出失敗: {}", r.message);
            shell::show_error(this, QStringLiteral("匯出失敗"), to_q("發生錯誤: " + r.message));
            break;
    }
}

void CustomerPage::import_excel() {
    if (import_busy_) {
        shell::show_toast(this, QStringLiteral("匯入進行中,請稍候"));
        return;
    }
    const QString path = shell::get_open_file_name(this, QStringLiteral("選擇匯入檔案"), {}, OPEN_FILTER);
    if (path.isEmpty()) return;
    // Raised only once a file is chosen, so a cancelled file window leaves the page free. From
    // here each way out has to lower it again: a failed read, a wizard closed without starting, or
    // the import's answer.
    import_busy_ = true;
    import_started_ = false;
    shell::show_toast(this, QStringLiteral("讀取檔案中..."), 2000);
    QPointer<CustomerPage> self(this);
    CustomerPage* page = this;  // alive while its worker runs: the page joins it when it goes
    transfer_workers_.start([page, self, file = from_q(path)] {
        ReadAnswer a;
        // A thrown error becomes an ordinary failed answer, so the queued call below still runs,
        // shows it and lowers import_busy_.
        try {
            a = read_for_import(file);
        } catch (const std::exception& e) {
            a = ReadAnswer{
                false, QStringLiteral("讀取失敗"), to_q(std::string("無法讀取檔案: ") + e.what()), {}};
        }
        // Windows and page members are touched only in the page's thread, so the worker queues its
        // answer there. The lambda is mutable because it moves the rows out of the answer instead
        // of copying them.
        QMetaObject::invokeMethod(
            page,
            [self, a = std::move(a)]() mutable {
                if (!self) return;
                if (!a.ok) {
                    self->import_busy_ = false;
                    shell::show_error(self, a.title, a.text);
                    return;
                }
                // import_busy_ stays raised on this path: the wizard now holds the import, and its
                // end decides the flag.
                self->open_import_wizard(std::move(a.prepared.columns), std::move(a.prepared.data));
            },
            Qt::QueuedConnection);
    });
}

// Sets both flags itself, since it is public and can be entered without import_excel. The wizard
// gets the rows by move and hands back mapped records through the callback.
void CustomerPage::open_import_wizard(std::vector<std::string> cols, sheet::Table data) {
    import_busy_ = true;
    import_started_ = false;
    QPointer<CustomerPage> self(this);
    auto* wizard = new CustomerImportWizard(this, std::move(cols), std::move(data),
                                            [self](CustomerImportWizard::Records records) {
                                                if (self) self->run_customer_import(std::move(records));
                                            });
    // Tells a wizard that was cancelled from one that started the import. After a cancel
    // import_started_ is still false and the page is freed; after a start run_customer_import has
    // raised both flags, and only the import's answer lowers import_busy_.
    connect(wizard, &QObject::destroyed, &import_context_, [this] {
        if (!import_started_) import_busy_ = false;
    });
}

void CustomerPage::run_customer_import(std::vector<sheet::import_mapping::MappedRecord> records) {
    import_busy_ = true;
    import_started_ = true;
    shell::show_toast(this, QStringLiteral("資料背景匯入中，請稍候..."), 3000);
    QPointer<CustomerPage> self(this);
    CustomerPage* page = this;  // alive while its worker runs: the page joins it when it goes
    // Fetched here, in the page's thread, so the worker needs only the plain pointer and never
    // reads the controller.
    DatabaseManager* db = controller().db.get();
    transfer_workers_.start([db, page, self, records = std::move(records)] {
        Result<customer_transfer::ImportCounts> r;
        try {
            r = customer_transfer::import_customers(*db, records);
        } catch (const std::exception& e) {
            r = Result<customer_transfer::ImportCounts>::failure(std::string("錯誤: ") + e.what() +
                                                                 " (資料未受影響)");
        }
        QMetaObject::invokeMethod(
            page,
            [self, r] {
                if (!self) return;
                // Lowered before the result is looked at, so a failed import frees the page for
                // another try just as a finished one does.
                self->import_busy_ = false;
                if (!r.ok) {
                    spdlog::error("顧客匯入失敗: {}", r.message);
                    shell::show_error(self, QStringLiteral("匯入失敗"), to_q(r.message));
                    return;
                }
                const auto& n = r.value;
                new shell::UnifiedDialog(
                    self, QStringLiteral("匯入結果"),
                    QStringLiteral("✅ 成功新增: %1\n🔄 自動綁定 UID: %2\n⏩ 略過 (重複或衝突): %3")
                        .arg(n.added)
                        .arg(n.bound)
                        .arg(n.skipped));
                self->load_list();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tw::ui
