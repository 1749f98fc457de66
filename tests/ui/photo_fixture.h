#pragma once
// The photo workspace over a real window and store, with image files made
// at test time.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageWriter>
#include <filesystem>
#include <string>

#include "net/photo_channel.h"
#include "net/portal_state.h"
#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/database.h"
#include "store/photos.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/orders/photo_workspace.h"

namespace tw::test {

class PhotoTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        shell::seam::DialogScript::clear();
        shell::ShellSetup setup;
        setup.pages = shell::placeholder_catalog();
        app = start_test_app(std::move(setup));
        ASSERT_TRUE(app->started());
        db = app->db.get();
    }
    void TearDown() override {
        for (auto* w : app->findChildren<ui::PhotoWorkspacePopup*>()) delete w;
        net::PhotoChannel::stop();
        ui::join_workspace_resyncs();
        app.reset();
        shell::seam::DialogScript::clear();
        TempHomeTest::TearDown();
    }
    std::vector<QString> toasts() {
        std::vector<QString> out;
        for (const auto& s : shell::seam::DialogScript::shown())
            if (s.kind == QStringLiteral("toast")) out.push_back(s.text);
        return out;
    }
    // A picture file of `w` x `h` in the data folder; `format` "JPG" or "PNG".
    std::string picture(const std::string& name, int w, int h, const char* format = "JPG",
                        QImage::Format f = QImage::Format_RGB32) {
        QImage img(w, h, f);
        img.fill(QColor(200, 40, 40));
        const std::string path = (config::BASE_DIR() / name).string();
        EXPECT_TRUE(img.save(to_q(path), format));
        return path;
    }
    ui::PhotoWorkspacePopup* open(const std::string& oid, const std::string& bind = {},
                                  const std::string& label = {}) {
        return ui::open_photo_workspace(app.get(), *app, oid, {}, bind, label);
    }

    std::unique_ptr<shell::LaundryApp> app;
    DatabaseManager* db = nullptr;
};

}  // namespace tw::test
