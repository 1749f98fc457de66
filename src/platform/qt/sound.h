#pragma once
// Wave playback without blocking: a desktop sound player when one is
// installed, else the bell. Nothing here ever fails the caller.
#include <QString>

namespace tw::platform {

enum class Beep { Asterisk, Default, Exclamation, Hand };

// Starts playing `wav_file` in the background; when the file is missing or no
// player is installed, rings the bell instead. Returns at once.
void play_wave_async(const QString& wav_file, Beep fallback);

}  // namespace tw::platform
