/*
 * Mounts throwaway file systems for tests by way of the mount system calls and of shell commands.
 * Neither constructor throws when a mount fails: the outcome is kept in a flag, with a reason for
 * the loop disk, so that the caller can decide what to do. The loop disk goes through fixed
 * stages, image file, file system, loop device, mount, and stops at the first that fails. The
 * destructors undo only the stages that were reached, the mount before the device under it.
 */
#include "support/test_disks.h"
#include "support/files.h"
#include "support/run_program.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

namespace vorandel::test {

namespace fs = std::filesystem;

namespace {

// The parentheses make the redirection cover every part of a command such as "a || b"; without
// them only the last part would be silenced.
bool shell(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// Each search starts again at the front of the text, so `value` must not contain `word`, or the
// loop would never end.
std::string replaced(std::string text, const std::string& word, const std::string& value) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word)) {
        text.replace(at, word.size(), value);
    }
    return text;
}

}  // namespace

SmallFileSystem::SmallFileSystem(const fs::path& mountPoint, const std::string& size)
    : path_(mountPoint) {
    fs::create_directory(path_);
    const std::string options = "size=" + size + ",mode=0755";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    // A plain unmount fails while something still has a file open there; MNT_DETACH then takes the
    // mount out of the tree at once and finishes when the last user is gone.
    if (mounted_ && ::umount(path_.c_str()) != 0) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
}

bool SmallFileSystem::leaveNoRoom() {
    struct statvfs status {};
    if (!mounted_ || ::statvfs(path_.c_str(), &status) != 0) {
        return false;
    }
    // Block counts are in units of f_frsize: 256 blocks with 192 free at 4096 bytes give 64 * 4096
    // / 1024 = 256, hence "size=256k".
    const std::uint64_t usedKiB =
        (status.f_blocks - status.f_bfree) * std::uint64_t{status.f_frsize} / 1024;
    const std::string options = "size=" + std::to_string(usedKiB) + "k";
    // MS_REMOUNT changes the limit of the mounted tmpfs and keeps its files.
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
}

LoopDisk::LoopDisk(const fs::path& folder, const std::string& kind, const std::string& options)
    : image_(folder / (kind + ".img")), mountPoint_(folder / kind) {
    if (::geteuid() != 0) {
        why_ = "mounting a disk needs root";
        return;
    }
    // The words in capitals are placeholders that make() fills in. The first word of each command
    // must be the tool itself, since make() looks for it on the PATH.
    const struct {
        const char* kind;
        const char* size;
        std::string make;
        std::string mount;
    } kinds[] = {
        {"exfat", "64M", "mkfs.exfat IMAGE", "mount.exfat-fuse -o OPTIONS DEVICE POINT"},
        {"vfat", "64M", "mkfs.vfat IMAGE", "fusefat -o rw+ DEVICE POINT"},
        {"xfs", "320M", "mkfs.xfs -q IMAGE", "mount DEVICE POINT"},
        {"btrfs", "128M", "mkfs.btrfs -q IMAGE", "mount DEVICE POINT"},
        {"ext4-casefold", "64M", "mkfs.ext4 -q -O casefold IMAGE", "mount DEVICE POINT"},
        // mkfs leaves the blocks it zeroes as holes in the image; fallocate fills them in.
        {"ext4", "128M", "mkfs.ext4 -q -b 4096 -E nodiscard IMAGE && fallocate -l 128M IMAGE",
         "mount -o errors=continue,OPTIONS DEVICE POINT"},
    };
    for (const auto& k : kinds) {
        if (kind == k.kind) {
            make(k.size, k.make, k.mount, options);
            return;
        }
    }
    why_ = "no such kind of disk: " + kind;
}

LoopDisk::~LoopDisk() {
    if (mounted_) {
        shell("umount " + mountPoint_.string() + " || umount -l " + mountPoint_.string());
    }
    // Tested apart from mounted_, because a device may have been attached although the mount then
    // failed.
    if (!device_.empty()) {
        shell("losetup -d " + device_);
    }
}

void LoopDisk::make(const char* size, const std::string& makeCommand,
                    const std::string& mountCommand, const std::string& options) {
    const std::string tool = makeCommand.substr(0, makeCommand.find(' '));
    const std::string mounter = mountCommand.substr(0, mountCommand.find(' '));
    if (!hasCommand(tool) || !hasCommand(mounter)) {
        why_ = "needs " + tool + " and " + mounter;
        return;
    }
    fs::create_directory(mountPoint_);
    if (!shell("truncate -s " + std::string(size) + " " + image_.string()) ||
        !shell(replaced(makeCommand, "IMAGE", image_.string()))) {
        why_ = "cannot make the file system: " + makeCommand;
        return;
    }
    // std::system gives back only a status, so the device name that losetup prints goes through a
    // file beside the image.
    const std::string attached = image_.string() + ".device";
    if (std::system(
            ("losetup -f --show " + image_.string() + " > " + attached + " 2>/dev/null").c_str()) !=
        0) {
        why_ = "no loop device to be had";
        return;
    }
    device_ = readFile(attached);
    // Drops the line end: "/dev/loop7\n" becomes "/dev/loop7".
    device_.erase(device_.find_last_not_of("\n") + 1);
    fs::remove(attached);
    std::string command = replaced(mountCommand, "DEVICE", device_);
    // Empty options become "rw", as the word may follow a comma: "errors=continue,rw".
    command = replaced(replaced(command, "POINT", mountPoint_.string()), "OPTIONS",
                       options.empty() ? "rw" : options);
    mounted_ = shell(command);
    if (!mounted_) {
        why_ = "this machine cannot mount it: " + command;
    }
}

}  // namespace vorandel::test
