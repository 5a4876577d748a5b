# shellcheck shell=bash
# Sourced by the test scripts. mount_fat FOLDER makes a 64 MiB FAT file system in an image file
# beside FOLDER and mounts it on FOLDER through FUSE (fusefat): a disk where no hard link can
# be made. It needs root, fusefat and mkfs.vfat (can_mount_fat says whether they are there) and
# fails when the mount does not come up; unmount_fat undoes it, and does nothing when nothing
# was mounted. A wine process may still have the mount open a moment after a run under wine
# has ended (a helper that the run started in the folder lives until the wine server ends):
# unmount_fat waits for the prefix's processes to end, and as a last resort unmounts lazily,
# so that no mount is ever left behind.
fat_folder=
fat_device=
can_mount_fat() {
  [ "$(id -u)" = 0 ] && command -v fusefat > /dev/null && command -v mkfs.vfat > /dev/null
}
mount_fat() {
  fat_folder=$1
  truncate -s 64M "$fat_folder.img"
  mkfs.vfat "$fat_folder.img" > /dev/null
  fat_device=$(losetup -f --show "$fat_folder.img")
  mkdir -p "$fat_folder"
  fusefat -o rw+ "$fat_device" "$fat_folder" > /dev/null 2>&1
  for _ in $(seq 100); do mountpoint -q "$fat_folder" && return 0; sleep 0.05; done
  return 1
}
unmount_fat() {
  if [ -n "$fat_device" ]; then
    cd /
    if ! try_unmount_fat 20; then
      # A server that was started to stay (wineserver -p) never ends: the wait is bounded.
      if command -v wineserver > /dev/null; then timeout 30 wineserver -w 2> /dev/null || true; fi
      if ! try_unmount_fat 20; then
        echo "the FAT mount $fat_folder was still in use: unmounted lazily"
        umount -l "$fat_folder" 2> /dev/null || true
      fi
    fi
    losetup -d "$fat_device" 2> /dev/null || true
    fat_device=
  fi
}
# Unmounts the FAT folder, trying $1 times a tenth of a second apart while it is busy; true
# once nothing is mounted there.
try_unmount_fat() {
  local attempt
  for ((attempt = 0; attempt < $1; attempt++)); do
    mountpoint -q "$fat_folder" || return 0
    umount "$fat_folder" 2> /dev/null && return 0
    sleep 0.1
  done
  ! mountpoint -q "$fat_folder"
}
