/*
 * Makes a randomly named cgroup under the first hierarchy that accepts the limit, trying the two
 * version 2 roots before the version 1 one. A try that fails removes its folder and moves on; when
 * all fail, path_ stays empty and made() is false. The wrapper then puts a run into path_, and the
 * destructor removes the folders, which works only after the runs in them have ended.
 */
#include "support/memory_cgroup.h"

#include <fstream>
#include <random>
#include <utility>

namespace vorandel::test {

namespace fs = std::filesystem;

namespace {

std::string readLine(const fs::path& file) {
    std::string line;
    std::ifstream in(file);
    std::getline(in, line);
    return line;
}

// Spaces around both the line and the name make only whole words match, at the ends of the line as
// well.
bool controls(const fs::path& file, const std::string& controller) {
    const std::string line = " " + readLine(file) + " ";
    return line.find(" " + controller + " ") != std::string::npos;
}

}  // namespace

MemoryCgroup::MemoryCgroup(std::uint64_t limitBytes, LimitOn limitOn) {
    std::random_device random;
    const std::string name = "vorandel-test-" + std::to_string(random());
    const std::string limit = std::to_string(limitBytes);
    for (const auto& [root, limitFile] :
         {std::pair<std::string, std::string>{"/sys/fs/cgroup", "memory.max"},
          {"/sys/fs/cgroup/unified", "memory.max"},
          {"/sys/fs/cgroup/memory", "memory.limit_in_bytes"}}) {
        const bool version2 = limitFile == "memory.max";
        if (version2 && !controls(root + "/cgroup.subtree_control", "memory")) {
            continue;
        }
        const fs::path folder = fs::path(root) / name;
        std::error_code error;
        if (!fs::create_directory(folder, error)) {
            continue;
        }
        // A refused write raises nothing here, so the file is read back to learn whether the limit
        // took. Version 2 must return the same number; version 1 may return less, as it rounds
        // down to whole pages: 1000000 becomes 999424 with pages of 4096 bytes.
        std::ofstream(folder / limitFile) << limit;
        const bool limited =
            readLine(folder / limitFile) == limit ||
            (!version2 && std::stoull("0" + readLine(folder / limitFile)) <= limitBytes);
        if (limited && limitOn == LimitOn::ParentCgroup) {
            // In version 2 a child has the memory controller only if its parent passes it on.
            if (version2) {
                std::ofstream(folder / "cgroup.subtree_control") << "+memory";
            }
            const fs::path inner = folder / "run";
            if (fs::create_directory(inner, error)) {
                parent_ = folder;
                path_ = inner;
                return;
            }
        } else if (limited) {
            path_ = folder;
            return;
        }
        fs::remove(folder, error);
    }
}

MemoryCgroup::~MemoryCgroup() {
    std::error_code error;
    // The inner cgroup goes first, because one that still has a child cannot be removed.
    for (const fs::path& folder : {path_, parent_}) {
        if (!folder.empty()) {
            fs::remove(folder, error);
        }
    }
}

std::vector<std::string> MemoryCgroup::wrapper() const {
    // The shell writes its own process id and then becomes the program by exec, keeping that id,
    // so the program is inside from its start. The last "sh" fills $0, which leaves "$@" for the
    // program and its arguments.
    return {"sh", "-c", "echo $$ > " + (path_ / "cgroup.procs").string() + " && exec \"$@\"", "sh"};
}

}  // namespace vorandel::test
