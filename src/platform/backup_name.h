// Numbered backups, as GNU tools name them: a file replaced is kept as name.~1~, name.~2~, ...
// Shared by both sides of the platform layer.
#pragma once

#include <cstdint>
#include <string>

namespace vorandel::platform {

// One more than the highest N of the backups `fileName`.~N~ in `directory` (empty for the
// current one); 1 when there are none.
std::uint64_t nextBackupNumber(const std::string& directory, const std::string& fileName);

// `path`.~`number`~
std::string backupName(const std::string& path, std::uint64_t number);

}  // namespace vorandel::platform
