/*
 * Builds and applies the access lists for an install folder and for the data folder inside it. The
 * install folder gets a protected list: full control for the local system and administrators, and
 * read-and-execute for Users and all application packages. The data folder gets an unprotected
 * list that adds modify rights for Users to what it inherits. BuildProductFolderAccess fills the
 * FolderAccess vector with the install folder first and the data folder last, and
 * SetProductFolderAccess depends on that order. The CSid buffers live only during the build,
 * because SetEntriesInAclW copies each SID into the ACL it allocates.
 */
#include "FolderAccess.h"

#include <aclapi.h>

namespace funchelper {

const wchar_t kDataFolderName[] = L"Data";

namespace {

const DWORD kFullControl = FILE_ALL_ACCESS;
const DWORD kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// Windows' "modify": read, write, run and delete, but not change the access list or the owner.
const DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

// A SID in a buffer of its own.
class CSid
{
public:
    bool WellKnown(WELL_KNOWN_SID_TYPE type)
    {
        // Starting at SECURITY_MAX_SID_SIZE lets any well-known SID fit; the call writes the real
        // length back into size, but the buffer keeps its full size, which is harmless because a
        // SID carries its own length. The null domain limits this to SIDs without a domain part.
        DWORD size = SECURITY_MAX_SID_SIZE;
        m_bytes.assign(size, 0);
        return CreateWellKnownSid(type, nullptr, Get(), &size) != FALSE;
    }

    // ALL APPLICATION PACKAGES (S-1-15-2-1), built by hand: Windows 7 has no well-known type for it.
    bool AllApplicationPackages()
    {
        SID_IDENTIFIER_AUTHORITY packages = SECURITY_APP_PACKAGE_AUTHORITY;
        // GetSidLengthRequired(2) sizes the buffer for exactly the two sub-authorities set below;
        // InitializeSid fills in the revision, authority and count but leaves the sub-authorities
        // for the two assignments.
        m_bytes.assign(GetSidLengthRequired(2), 0);
        if (!InitializeSid(Get(), &packages, 2))
            return false;
        *GetSidSubAuthority(Get(), 0) = SECURITY_APP_PACKAGE_BASE_RID;
        *GetSidSubAuthority(Get(), 1) = SECURITY_BUILTIN_PACKAGE_ANY_PACKAGE;
        return true;
    }

    // The pointer points into m_bytes, so calling either builder again reallocates the buffer and
    // leaves earlier pointers dangling.
    PSID Get() { return m_bytes.data(); }

private:
    std::vector<BYTE> m_bytes;
};

// An allowing entry for a group that the folder's subfolders and files inherit.
EXPLICIT_ACCESSW Allow(CSid& trustee, DWORD rights)
{
    EXPLICIT_ACCESSW entry = {};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // The entry only points at the trustee's buffer, so the CSid must outlive the SetEntriesInAclW
    // call that reads it.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(trustee.Get());
    return entry;
}

// entries is taken by value because SetEntriesInAclW wants a non-const pointer. Passing a null old
// ACL makes the new list hold only these entries.
bool AddList(const std::wstring& folder, std::vector<EXPLICIT_ACCESSW> entries, bool inheritsFromParent,
             std::vector<FolderAccess>& lists)
{
    PACL acl = nullptr;
    const DWORD result = SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
    if (result != ERROR_SUCCESS) {
        // SetEntriesInAclW returns its error instead of setting it, so it is copied into the last
        // error for the caller.
        SetLastError(result);
        return false;
    }
    // CLocalMemory takes the ACL that SetEntriesInAclW allocated and frees it with LocalFree.
    lists.push_back(FolderAccess{folder, qel::CLocalMemory(acl), inheritsFromParent});
    return true;
}

std::wstring WithoutTrailingSeparators(std::wstring folder)
{
    // size > 3 keeps a drive root's separator: "C:\App\\" becomes "C:\App", while "C:\" stays as
    // it is. The separator check below then builds "C:\Data" and not "C:\\Data".
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

}  // namespace

bool BuildProductFolderAccess(const std::wstring& installFolder, std::vector<FolderAccess>& lists)
{
    // On failure, lists may still hold the install folder's entry if only the data folder's list
    // failed.
    lists.clear();
    CSid system;
    CSid administrators;
    CSid users;
    CSid packages;
    if (!system.WellKnown(WinLocalSystemSid) || !administrators.WellKnown(WinBuiltinAdministratorsSid) ||
        !users.WellKnown(WinBuiltinUsersSid) || !packages.AllApplicationPackages())
        return false;
    const std::wstring folder = WithoutTrailingSeparators(installFolder);
    // The install folder's own list, as under Program Files, whatever its parent grants.
    return AddList(folder,
                   {Allow(system, kFullControl), Allow(administrators, kFullControl), Allow(users, kReadAndExecute),
                    Allow(packages, kReadAndExecute)},
                   false, lists) &&
           AddList(folder + (folder.back() == L'\\' ? L"" : L"\\") + kDataFolderName, {Allow(users, kModify)}, true, lists);
}

bool SetProductFolderAccess(const std::wstring& installFolder)
{
    const DWORD attributes = GetFileAttributesW(installFolder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    std::vector<FolderAccess> lists;
    if (!BuildProductFolderAccess(installFolder, lists))
        return false;
    const std::wstring& data = lists.back().folder;
    // ERROR_ALREADY_EXISTS is accepted so a second run succeeds. The folder's default security is
    // replaced by the loop below.
    if (!CreateDirectoryW(data.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    for (FolderAccess& list : lists) {
        // Protected keeps the parent's inheritable entries off the install folder. Unprotected
        // lets the data folder inherit the install folder's entries and add Users' modify right to
        // them.
        const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | (list.inheritsFromParent ? UNPROTECTED_DACL_SECURITY_INFORMATION
                                                                                               : PROTECTED_DACL_SECURITY_INFORMATION);
        // &list.folder[0] is used because the call takes a non-const string. Setting the install
        // folder first also propagates its inheritable entries to the existing data folder before
        // that folder's own list is written.
        const DWORD result = SetNamedSecurityInfoW(&list.folder[0], SE_FILE_OBJECT, what, nullptr, nullptr,
                                                   static_cast<PACL>(list.acl.Get()), nullptr);
        if (result != ERROR_SUCCESS) {
            SetLastError(result);
            return false;
        }
    }
    return true;
}

}  // namespace funchelper
