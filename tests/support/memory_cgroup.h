// A memory cgroup that a test makes for the runs it starts, with a limit. Only root can make
// one. POSIX only (Linux).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorandel::test {

// Where a cgroup's limit stands: on the cgroup the run is put in, or on the one above it, as a
// limit on a user's slice or a container bounds every cgroup inside it.
enum class LimitOn { RunsOwnCgroup, ParentCgroup };

// A memory cgroup of its own with a limit, version 2 where the machine's cgroup2 hierarchy has
// the memory controller, version 1 otherwise; removed with the object, once empty. With the
// limit on the parent, the run goes into a cgroup inside it that has no limit of its own.
class MemoryCgroup {
  public:
    explicit MemoryCgroup(std::uint64_t limitBytes, LimitOn limitOn = LimitOn::RunsOwnCgroup);
    ~MemoryCgroup();
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;

    bool made() const { return !path_.empty(); }

    // A wrapper that moves the program into the cgroup before it starts.
    std::vector<std::string> wrapper() const;

  private:
    std::filesystem::path path_;    // the cgroup the run goes into
    std::filesystem::path parent_;  // the one above it that holds the limit, if that is not path_
};

}  // namespace vorandel::test
