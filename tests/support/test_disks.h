// Disks that the end-to-end tests mount for themselves, as root: a small tmpfs, and a file
// system of a given kind in an image file on a loop device. Each is unmounted, and its loop
// device let go, when the object goes away, also when the test that made it fails. POSIX only.
#pragma once

#include <filesystem>
#include <string>

namespace vorandel::test {

// A tmpfs of `size` ("256k", "1m"), mounted on `mountPoint`, which is made for it.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::filesystem::path& mountPoint, const std::string& size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }

    // Shrinks it to what its files hold now, so that a write that needs a page more fails
    // with ENOSPC, while a write over a page that a file already has goes through.
    bool leaveNoRoom();

  private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

// A file system of `kind` in an image file in `folder`, mounted on `folder`/`kind` through a
// loop device. `options` go to the mount. The kinds: "exfat" and "vfat" through FUSE, "xfs",
// "btrfs", "ext4-casefold" (able to fold case), and "ext4" (4 KiB blocks, mounted with
// errors=continue), whose image has every block taken in the file that holds it: on a tmpfs
// that has no room left, only the blocks whose pages a test punched out fail to be written.
class LoopDisk {
  public:
    LoopDisk(const std::filesystem::path& folder, const std::string& kind,
             const std::string& options = {});
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Why it is not mounted.
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return mountPoint_; }
    const std::filesystem::path& image() const { return image_; }

  private:
    void make(const char* size, const std::string& makeCommand, const std::string& mountCommand,
              const std::string& options);

    std::filesystem::path image_;
    std::filesystem::path mountPoint_;
    std::string device_;
    std::string why_;
    bool mounted_ = false;
};

}  // namespace vorandel::test
