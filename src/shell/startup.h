#pragma once
// Process-wide start-up steps that must run before the toolkit or the window
// exists.
#include <optional>

#include "platform/core/data_folder_lock.h"

namespace tw::shell {

// How long a start waits for the program that holds the data folder to end
// (a restart's old copy still closing) before it refuses.
inline constexpr std::chrono::seconds DATA_FOLDER_WAIT{10};
// Claims the data folder for this run, before anything of the shop's is
// read or written. When another program holds it: logs and shows the
// refusal of the start ("資料庫初始化失敗: ...") and answers none.
std::optional<platform::DataFolderLock> claim_data_folder();

// The widget scale chosen in the settings file (`scale`, a percentage as
// text, default "100"); 1.0 when the file is missing or unreadable.
double configured_widget_scale();
// Applies configured_widget_scale() to the toolkit; before QApplication.
void apply_widget_scale_env();

}  // namespace tw::shell
