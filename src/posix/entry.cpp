#include "main.hpp"

// The arguments are the bytes the system gives, which is what it opens.
int main(int argc, char* argv[])
{
    return sidepatch::main(argc, argv);
}
