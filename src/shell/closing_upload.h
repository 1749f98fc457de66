#pragma once
// The cloud upload at closing: when the shop keeps "upload at closing" on,
// cloud backup is enabled and today's upload has not been made, closing
// waits for one upload under the maintenance popup. UI thread only.
#include <functional>

namespace tw::shell {

class LaundryApp;

// Runs `then` once the upload answered, or at once when none is due. A
// failure is only recorded (in the block) and logged.
void closing_cloud_upload(LaundryApp& app, std::function<void()> then);

}  // namespace tw::shell
