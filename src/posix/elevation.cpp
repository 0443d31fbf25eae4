#include "platform/elevation.hpp"

#include <unistd.h>

namespace platform {

const char kUnwritablePackAdvice[] =
    "It may be read-only or in a folder you may not write to: check its permissions, or run sidepatch as a "
    "user who may write it.";

WriteRefusal whyNotWritable(const char*)
{
    // Linux has no asking for an administrator: the line of advice says
    // what the player may do.
    return WriteRefusal::Other;
}

bool runsAsAdministrator()
{
    return geteuid() == 0;
}

AdministratorStart startAsAdministrator(std::span<const std::string>)
{
    return AdministratorStart::Failed;
}

}  // namespace platform
