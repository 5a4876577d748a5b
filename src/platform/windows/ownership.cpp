// Who a file belongs to, as a security identifier: the current user, whom the owner-only
// access list (OwnerOnlySecurity) admits alone, and the owner of an open file.
#include "windows_internal.h"
// After windows.h, which they need.
#include <aclapi.h>  // GetSecurityInfo: a file's owner
#include <sddl.h>    // security identifiers to text

#include <vector>  // token information

namespace vorandel::platform {

std::wstring currentUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring text;
    LPWSTR converted = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                 &converted)) {
        text = converted;
        ::LocalFree(converted);
    }
    ::CloseHandle(token);
    return text;
}

namespace {

// The owner of an open file, as a security identifier's text.
std::wstring ownerOf(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring text;
    LPWSTR converted = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
        ::ConvertSidToStringSidW(owner, &converted)) {
        text = converted;
        ::LocalFree(converted);
    }
    ::LocalFree(descriptor);
    return text;
}

}  // namespace

bool ownedByCurrentUser(HANDLE handle) {
    const std::wstring user = currentUserSid();
    return !user.empty() && ownerOf(handle) == user;
}

bool othersMayReplaceFilesIn(const std::string&) {
    return false;
}

}  // namespace vorandel::platform
