#pragma once

// The wait for a key at the end of every run. A seam because Linux holds
// the terminal in a mode of its own for it, and Windows asks cmd's PAUSE.

#include <string_view>

namespace platform {

// Waits for one key press after the run's last message, so that a console
// window opened by a double click stays readable; the text not yet put out
// goes before the prompt. Whatever ends the wait, a key or a signal, the
// terminal gets its settings back.
void closingPause();

// The closing pause with `prompt` in place of the usual one; true when the
// key pressed is Y.
bool closingPauseAnswersYes(std::string_view prompt);

}  // namespace platform
