#pragma once
// Process-wide start-up steps that must run before the toolkit or the window
// exists.
#include <chrono>
#include <functional>
#include <optional>

#include "platform/core/data_folder_lock.h"
#include "store/settings_file.h"

namespace tw::shell {

// How long a start waits for the program that holds the data folder to end
// (a restart's old copy still closing) before it refuses.
inline constexpr std::chrono::seconds DATA_FOLDER_WAIT{10};
// How long it waits, at most, for a holder that says it is closing (its
// closing mark stays fresh): a closing backup of a big shop.
inline constexpr std::chrono::minutes DATA_FOLDER_CLOSING_WAIT{5};

struct DataFolderWait {
    // A holder without a fresh closing mark, counted from the start of the
    // wait or from the mark's last fresh sighting.
    std::chrono::milliseconds plain = DATA_FOLDER_WAIT;
    // The whole wait, however long the holder keeps closing.
    std::chrono::milliseconds closing = DATA_FOLDER_CLOSING_WAIT;
};
// The limits of the shop's program (test builds may shorten the plain wait).
DataFolderWait data_folder_wait();

// The small window a start shows while it waits for the data folder.
inline constexpr const char* DATA_FOLDER_NOTICE_NAME = "data_folder_wait";

// Claims the data folder for this run, before anything of the shop's is
// read or written; needs the QApplication. When another program holds it,
// shows at once that the start waits, and waits within `wait` while the
// window's events go on. When the folder stays held: logs and shows the
// refusal of the start ("資料庫初始化失敗: ...") and answers none. When
// `stop` turns true meanwhile (a close signal), answers none without a box.
std::optional<platform::DataFolderLock> claim_data_folder(DataFolderWait wait = data_folder_wait(),
                                                          std::function<bool()> stop = {});

// The widget scale chosen in the settings file (`scale`, a percentage as
// text, default "100"); 1.0 when the file is missing or unreadable.
double configured_widget_scale();
// Leaves the toolkit's own scale to the display; before QApplication.
void apply_widget_scale_env();
// The primary screen's width in device pixels (0 with no screen).
int primary_screen_width();
// The scale the screen's width gives, `screen_width` pixels wide, while no
// scale is saved.
double first_start_scale(int screen_width);
// The widget scale a start takes from the settings as read, on a screen
// `screen_width` pixels wide: a saved `scale` holds (100% when it is not a
// usable percentage, or when the file cannot be read); with none saved (no
// file yet, or one that holds only other settings, as the first start writes
// it) the screen's first_start_scale(), so a big screen keeps its scale.
double start_scale(const SettingsRead& read, int screen_width);
// Gives the widgets start_scale() of the settings file and the primary
// screen: after QApplication, before the first widget is made.
void apply_start_scale();

}  // namespace tw::shell
