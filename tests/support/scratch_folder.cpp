/*
 * Draws random names until one is new under the temporary folder, makes that folder and opens it
 * to all users, then deletes the whole tree on destruction.
 */
#include "scratch_folder.hpp"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testing_support {

ScratchFolder::ScratchFolder()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto candidate =
            std::filesystem::temp_directory_path() / ("sidepatch-test-" + std::to_string(random()));
        // Returns false when the folder already exists, so a name in use is never shared: the loop
        // draws another, up to 100 times.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
        }
    }
    if (path_.empty()) {
        throw std::runtime_error{"cannot make a scratch folder"};
    }
    using std::filesystem::perms;
    // Set explicitly, since the process's umask may have held these bits back at creation.
    std::filesystem::permissions(path_, perms::owner_all | perms::group_read | perms::group_exec |
                                            perms::others_read | perms::others_exec);
}

ScratchFolder::~ScratchFolder()
{
    // Taking the error code keeps remove_all from throwing out of the destructor, which would end
    // the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testing_support
