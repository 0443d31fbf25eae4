#include "platform/pause.hpp"
#include "platform/console.hpp"
#include "windows/internal.hpp"

#include <windows.h>

#include <conio.h>
#include <cstdio>
#include <cstdlib>

namespace platform {

// The command interpreter's prompt goes where console text goes, after
// it: the C run-time buffers standard error too when it is a file.
void closingPause()
{
    // Before the command interpreter's prompt: wherever the text goes.
    std::fflush(nullptr);
    // NOLINTBEGIN(cert-env33-c): cmd's own pause, the prompt Windows players know
    switch (consoleRoute) {
    case ConsoleRoute::Output: std::system("PAUSE"); break;
    case ConsoleRoute::Error: std::system("PAUSE 1>&2"); break;
    case ConsoleRoute::Nowhere: std::system("PAUSE >NUL 2>&1"); break;
    }
    // NOLINTEND(cert-env33-c)
}

// The key read straight from the console, where there is one: the rest
// of the line typed at the side prompt is still in the C library's
// buffer, and is no answer. From a file or a pipe, that rest of the line is
// passed over, and the next character is the key.
bool closingPauseAnswersYes(std::string_view prompt)
{
    print(prompt);
    std::fflush(nullptr);  // wherever the console text goes
    wint_t key = WEOF;
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        key = _getwch();
        // A function or arrow key comes as two: a lead and its code.
        if (key == 0 || key == 0xE0) {
            _getwch();
        }
    } else {
        int c = std::getc(stdin);
        while (c != EOF && c != '\n') {
            c = std::getc(stdin);
        }
        if (c != EOF) {
            c = std::getc(stdin);
        }
        key = c == EOF ? WEOF : static_cast<wint_t>(c);
    }
    print("\n");
    std::fflush(nullptr);
    return key == L'y' || key == L'Y';
}

}  // namespace platform
