#include "main.hpp"
#include "windows/text.hpp"

#include <string>
#include <vector>

// Asks the C run-time's start-up to expand wildcard arguments, as Windows
// shells leave that to the program: "sidepatch *.pak" then gets the names
// of the matching files.
extern "C" {
int _dowildcard = -1;
}

// The wide entry point: the C run-time hands over the command line, its
// wildcards expanded, without passing it through the ANSI code page, which
// would turn every character outside it into "?". Converted losslessly, any
// name the player gives reaches the run.
extern "C" int wmain(int argc, wchar_t* argv[])
{
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        texts.push_back(windows_text::narrow(argv[i]));
    }
    std::vector<char*> narrowArgv;
    narrowArgv.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        narrowArgv.push_back(text.data());
    }
    narrowArgv.push_back(nullptr);
    return sidepatch::main(argc, narrowArgv.data());
}
