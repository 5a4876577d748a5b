// The arguments of the Windows calls that wine takes whatever they are: it has no rename with
// POSIX semantics, no MAX_PATH limit and no access lists, so a rename request whose name length
// is counted in characters, a long path without the extended-length form, or an owner-only
// access list that the folder's inheritance reaches all pass a run under wine. The test puts a
// recorder in the slot of the program's import table through which each of these calls goes,
// runs the output steps of a replaced file and of a new key as the program does, and looks at
// what each call was given.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "output/replacing_output.h"
#include "platform/platform.h"
#include "support/files.h"

// The import table's slots, one for each function the program calls in a DLL.
extern "C" {
extern void* __imp_CreateFileW;
extern void* __imp_GetFileAttributesW;
extern void* __imp_SetFileAttributesW;
extern void* __imp_DeleteFileW;
extern void* __imp_CreateHardLinkW;
extern void* __imp_MoveFileExW;
extern void* __imp_FindFirstFileW;
extern void* __imp_SetFileInformationByHandle;
extern void* __imp_SetNamedSecurityInfoW;
}

namespace vorandel::platform {
namespace {

// An access list as a call was given it.
struct AccessListSeen {
    bool isProtected = false;  // SE_DACL_PROTECTED, or PROTECTED_DACL_SECURITY_INFORMATION
    DWORD entries = 0;
    bool currentUserAlone = false;  // one entry, which allows the current user
};

struct RenameSeen {
    DWORD requestBytes;
    DWORD nameBytes;    // FileNameLength
    std::wstring name;  // the characters that FileNameLength covers
};

// What the recorders saw while `recording` was set: each file call's paths, each rename request,
// and each access list given to a new file or to one that exists.
struct Seen {
    bool recording = false;
    PSID currentUser = nullptr;
    std::vector<std::pair<std::string, std::wstring>> paths;
    std::vector<RenameSeen> renames;
    std::vector<std::pair<std::string, AccessListSeen>> accessLists;
};

Seen seen;

AccessListSeen accessListOf(const ACL* list, bool isProtected) {
    AccessListSeen found{isProtected, 0, false};
    ACL_SIZE_INFORMATION size{};
    if (list == nullptr ||
        !::GetAclInformation(const_cast<ACL*>(list), &size, sizeof size, AclSizeInformation)) {
        return found;
    }
    found.entries = size.AceCount;
    void* entry = nullptr;
    if (size.AceCount == 1 && ::GetAce(const_cast<ACL*>(list), 0, &entry)) {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        found.currentUserAlone = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                                 ::EqualSid(&allowed->SidStart, seen.currentUser);
    }
    return found;
}

AccessListSeen accessListOf(PSECURITY_DESCRIPTOR descriptor) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ACL* list = nullptr;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    ::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
    return accessListOf(present ? list : nullptr, (control & SE_DACL_PROTECTED) != 0);
}

void notePath(const char* call, const wchar_t* path) {
    if (seen.recording) {
        seen.paths.emplace_back(call, path);
    }
}

// The functions the slots held, called on by the recorders.
decltype(&::CreateFileW) realCreateFileW;
decltype(&::GetFileAttributesW) realGetFileAttributesW;
decltype(&::SetFileAttributesW) realSetFileAttributesW;
decltype(&::DeleteFileW) realDeleteFileW;
decltype(&::CreateHardLinkW) realCreateHardLinkW;
decltype(&::MoveFileExW) realMoveFileExW;
decltype(&::FindFirstFileW) realFindFirstFileW;
decltype(&::SetFileInformationByHandle) realSetFileInformationByHandle;
decltype(&::SetNamedSecurityInfoW) realSetNamedSecurityInfoW;

HANDLE WINAPI recordCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) {
    notePath("CreateFileW", path);
    if (seen.recording && security != nullptr && security->lpSecurityDescriptor != nullptr) {
        seen.accessLists.emplace_back("CreateFileW", accessListOf(security->lpSecurityDescriptor));
    }
    return realCreateFileW(path, access, share, security, disposition, flags, model);
}

DWORD WINAPI recordGetFileAttributesW(LPCWSTR path) {
    notePath("GetFileAttributesW", path);
    return realGetFileAttributesW(path);
}

BOOL WINAPI recordSetFileAttributesW(LPCWSTR path, DWORD attributes) {
    notePath("SetFileAttributesW", path);
    return realSetFileAttributesW(path, attributes);
}

BOOL WINAPI recordDeleteFileW(LPCWSTR path) {
    notePath("DeleteFileW", path);
    return realDeleteFileW(path);
}

BOOL WINAPI recordCreateHardLinkW(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES unused) {
    notePath("CreateHardLinkW", link);
    notePath("CreateHardLinkW", existing);
    return realCreateHardLinkW(link, existing, unused);
}

BOOL WINAPI recordMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    notePath("MoveFileExW", from);
    notePath("MoveFileExW", to);
    return realMoveFileExW(from, to, flags);
}

HANDLE WINAPI recordFindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
    notePath("FindFirstFileW", pattern);
    return realFindFirstFileW(pattern, found);
}

// FileRenameInfoEx (22) and FileRenameInfo take the same request.
BOOL WINAPI recordSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                             LPVOID information, DWORD size) {
    if (seen.recording && (kind == FileRenameInfo || kind == 22)) {
        const auto* rename = static_cast<const FILE_RENAME_INFO*>(information);
        const std::size_t room = size > offsetof(FILE_RENAME_INFO, FileName)
                                     ? (size - offsetof(FILE_RENAME_INFO, FileName)) / 2
                                     : 0;
        const std::size_t covered = std::min<std::size_t>(rename->FileNameLength / 2, room);
        seen.renames.push_back(
            {size, rename->FileNameLength, std::wstring(rename->FileName, covered)});
    }
    return realSetFileInformationByHandle(file, kind, information, size);
}

DWORD WINAPI recordSetNamedSecurityInfoW(LPWSTR path, SE_OBJECT_TYPE type,
                                         SECURITY_INFORMATION what, PSID owner, PSID group,
                                         PACL list, PACL audit) {
    notePath("SetNamedSecurityInfoW", path);
    if (seen.recording && (what & DACL_SECURITY_INFORMATION) != 0) {
        seen.accessLists.emplace_back(
            "SetNamedSecurityInfoW",
            accessListOf(list, (what & PROTECTED_DACL_SECURITY_INFORMATION) != 0));
    }
    return realSetNamedSecurityInfoW(path, type, what, owner, group, list, audit);
}

// Puts `recorder` in `slot`, keeping what it held in `real`, and puts that back when it goes.
class Interception {
  public:
    template <class Function>
    Interception(void*& slot, Function& real, Function recorder) : slot_(slot), held_(slot) {
        real = reinterpret_cast<Function>(held_);
        set(reinterpret_cast<void*>(recorder));
    }
    ~Interception() { set(held_); }
    Interception(const Interception&) = delete;
    Interception& operator=(const Interception&) = delete;

  private:
    void set(void* value) {
        DWORD protection = 0;
        ::VirtualProtect(&slot_, sizeof slot_, PAGE_READWRITE, &protection);
        slot_ = value;
        ::VirtualProtect(&slot_, sizeof slot_, protection, &protection);
    }

    void*& slot_;
    void* held_;
};

std::vector<unsigned char> currentUserInformation() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    return user;
}

// A file replaced as a decryption replaces it, keeping a backup, and a key replaced as -init
// replaces it, in a folder whose path is past MAX_PATH: every path that a file call is given is
// in the extended-length form, a rename request's name length is in bytes and covers the whole
// NT path of the target, and each owner-only access list given to a file is protected against
// the folder's inheritance and allows the current user alone.
TEST(WindowsCalls, TheOutputStepsGiveEachCallItsWholeArguments) {
    test::ScratchDirectory dir;
    const std::filesystem::path deep = dir.path() / std::string(120, 'a') / std::string(120, 'b');
    std::filesystem::create_directories(deep);
    const std::string folder = std::filesystem::path(deep).make_preferred().u8string();
    ASSERT_GT(folder.size(), std::size_t{MAX_PATH});
    test::writeFile(deep / "notes.txt", "the file that a decryption replaces");
    test::writeFile(deep / "vorandel.masterkey", "the key that -init replaces");
    const std::vector<unsigned char> user = currentUserInformation();
    seen = {};
    seen.currentUser = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    const unsigned char bytes[] = "the new file";
    {
        const Interception interceptions[] = {
            {__imp_CreateFileW, realCreateFileW, &recordCreateFileW},
            {__imp_GetFileAttributesW, realGetFileAttributesW, &recordGetFileAttributesW},
            {__imp_SetFileAttributesW, realSetFileAttributesW, &recordSetFileAttributesW},
            {__imp_DeleteFileW, realDeleteFileW, &recordDeleteFileW},
            {__imp_CreateHardLinkW, realCreateHardLinkW, &recordCreateHardLinkW},
            {__imp_MoveFileExW, realMoveFileExW, &recordMoveFileExW},
            {__imp_FindFirstFileW, realFindFirstFileW, &recordFindFirstFileW},
            {__imp_SetFileInformationByHandle, realSetFileInformationByHandle,
             &recordSetFileInformationByHandle},
            {__imp_SetNamedSecurityInfoW, realSetNamedSecurityInfoW, &recordSetNamedSecurityInfoW},
        };
        seen.recording = true;
        std::string kept;
        ReplacingOutput replaced((folder + "\\notes.txt").c_str(), OutputAccess{false, 0644});
        const bool replacedWritten = replaced.write(bytes, sizeof bytes);
        const CommitResult replacedCommitted = replaced.commitKeepingReplaced(kept);
        ReplacingOutput key((folder + "\\vorandel.masterkey").c_str(), OWNER_ONLY);
        const bool keyWritten = key.write(bytes, sizeof bytes);
        std::string keptKey;
        const CommitResult keyCommitted = key.commitKeepingBackup("vorandel.masterkey", keptKey);
        seen.recording = false;
        ASSERT_TRUE(replacedWritten && keyWritten);
        ASSERT_EQ(replacedCommitted, CommitResult::Done);
        ASSERT_EQ(keyCommitted, CommitResult::Done);
        ASSERT_FALSE(kept.empty());
    }
    EXPECT_EQ(test::readFile(deep / "notes.txt.~1~"), "the file that a decryption replaces");
    EXPECT_EQ(test::readFile(deep / "vorandel.masterkey.~1~"), "the key that -init replaces");

    // Each call that the steps must make was seen, with every path it was given whole.
    for (const char* call : {"CreateFileW", "GetFileAttributesW", "CreateHardLinkW", "MoveFileExW",
                             "FindFirstFileW", "SetNamedSecurityInfoW"}) {
        EXPECT_TRUE(std::any_of(seen.paths.begin(), seen.paths.end(),
                                [&](const auto& path) { return path.first == call; }))
            << call << " was not called";
    }
    for (const auto& [call, path] : seen.paths) {
        EXPECT_EQ(path.rfind(L"\\\\?\\", 0), 0u)
            << call << " " << std::filesystem::path(path).u8string().substr(0, 60);
    }

    // The rename with POSIX semantics of each output over its target (which wine refuses).
    const std::wstring ntFolder = L"\\??\\" + std::filesystem::path(folder).wstring();
    const std::vector<std::wstring> targets = {ntFolder + L"\\notes.txt",
                                               ntFolder + L"\\vorandel.masterkey"};
    ASSERT_EQ(seen.renames.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(i);
        const RenameSeen& rename = seen.renames[i];
        EXPECT_EQ(rename.nameBytes, targets[i].size() * sizeof(wchar_t));
        EXPECT_GE(rename.requestBytes, offsetof(FILE_RENAME_INFO, FileName) + rename.nameBytes);
        EXPECT_TRUE(rename.name == targets[i])
            << std::filesystem::path(rename.name).u8string().substr(0, 60);
    }

    // The key's temporary file, the lock file and the backup's access list.
    EXPECT_GE(seen.accessLists.size(), 3u);
    for (const auto& [call, list] : seen.accessLists) {
        SCOPED_TRACE(call);
        EXPECT_TRUE(list.isProtected);
        EXPECT_EQ(list.entries, 1u);
        EXPECT_TRUE(list.currentUserAlone);
    }
}

}  // namespace
}  // namespace vorandel::platform
