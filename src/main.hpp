#pragma once

// The whole run, from the side file to the closing pause. Each system's
// entry point calls it with the command line as narrow text, in the form
// the platform functions take paths in; it returns the exit status.
namespace sidepatch {
int main(int argc, char* argv[]);
}
