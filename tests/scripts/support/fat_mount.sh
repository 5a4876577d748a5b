# shellcheck shell=bash
# Sourced by the test scripts. mount_fat FOLDER makes a 64 MiB FAT file system in an image file
# beside FOLDER and mounts it on FOLDER through FUSE (fusefat): a disk where no hard link can
# be made. It needs root, fusefat and mkfs.vfat (can_mount_fat says whether they are there) and
# fails when the mount does not come up; unmount_fat undoes it, and does nothing when nothing
# was mounted.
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
    umount "$fat_folder" 2> /dev/null || true
    losetup -d "$fat_device" 2> /dev/null || true
    fat_device=
  fi
}
