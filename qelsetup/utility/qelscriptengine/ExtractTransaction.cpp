/*
 * Makes an extraction all or nothing. The constructor resolves the destination to its long form
 * and, when the destination already holds something, picks where a hidden backup folder would go.
 * AddEntryName records every name the archive will write; SetAsideOldEntries and SetAside move
 * what those names would replace into the backup; FileCreated and DirectoryCreated record what the
 * extraction makes. Commit puts back what nothing replaced and gives the rest to a background
 * thread to delete. RollBack, which the destructor runs when neither was called, deletes what was
 * made and moves everything back.
 */
#include "ExtractTransaction.h"

#include "../base/DebugOutput.h"
#include "../base/Handles.h"
#include "../base/SingleT.h"

#include <shlwapi.h>

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

using namespace qel;

// What a successful extraction no longer needs: files and, after what they held, folders.
struct Leftover {
    // Full path; removal depends on files and a folder's contents coming before the folder itself.
    std::wstring path;
    bool folder;
};

namespace {

// How many numbered names MakeBackupFolder tries before it gives up.
constexpr unsigned kBackupNameAttempts = 1000;

// Logs the failed call with its path, then reports a debug failure at the caller's line in this
// file.
void ReportFailure(const wchar_t* call, const std::wstring& path, int line)
{
    XM_LOG_LINE(L"%ls %ls failed!", call, path.c_str());
    DebugFailure(L"", QEL_WIDEN(__FILE__), line);
}

// Windows compares file names without regard to case; so do the sets here.
std::wstring Key(std::wstring text)
{
    // Makes "Bin/A.exe" and "bin\a.exe" one key, "BIN\A.EXE", so lookups match however the archive
    // spelled the name.
    for (wchar_t& c : text)
        if (c == L'/')
            c = L'\\';
    if (!text.empty())
        CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// The form that takes any length and is not reinterpreted ("\\?\C:\..." or "\\?\UNC\...").
std::wstring LongForm(const std::wstring& full)
{
    // Already long: returned unchanged, so it is never prefixed twice.
    if (full.compare(0, 4, L"\\\\?\\") == 0)
        return full;
    // A network path "\\server\share\x" becomes "\\?\UNC\server\share\x"; any other full path just
    // gets "\\?\" in front.
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring FullPath(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        // When the buffer is too small, the returned length is the size needed including the
        // terminator, so the loop resizes and tries again. On success it is the length without the
        // terminator.
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (length == 0) {
            ReportFailure(L"GetFullPathNameW", path, __LINE__);
            // On failure the path is used as given rather than ending the transaction.
            return path;
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    return folder.empty() ? name : folder + L'\\' + name;
}

struct FoundEntry {
    std::wstring name;
    bool directory;
};

std::vector<FoundEntry> ListFolder(const std::wstring& folder)
{
    std::vector<FoundEntry> entries;
    WIN32_FIND_DATAW found;
    const std::wstring pattern = folder + L"\\*";
    const CFindHandle find(FindFirstFileW(pattern.c_str(), &found));
    // Any error other than "nothing found" is logged; either way the caller gets an empty list.
    if (!find) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            ReportFailure(L"FindFirstFileW", pattern, __LINE__);
        return entries;
    }
    do {
        // The "." and ".." entries are left out so callers never recurse into the folder itself or
        // its parent.
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            entries.push_back({found.cFileName, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(find.Get(), &found));
    return entries;
}

// A read-only file is made writable first; one that still cannot go (in use) goes at the next
// restart.
void DeleteOrSchedule(const std::wstring& path)
{
    if (DeleteFileW(path.c_str()))
        return;
    // A read-only file is retried once with that attribute cleared; any other failure goes
    // straight to scheduling.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) && DeleteFileW(path.c_str()))
        return;
    ReportFailure(L"DeleteFileW", path, __LINE__);
    // A null target with the delay flag schedules a delete at the next restart.
    if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        XM_LOG_LINE(L"Extract7zToDirectory: %ls is deleted at the next restart", path.c_str());
    else
        ReportFailure(L"MoveFileExW(MOVEFILE_DELAY_UNTIL_REBOOT)", path, __LINE__);
}

// A folder that still holds something (a file left for the restart) goes at the restart too.
void RemoveOrSchedule(const std::wstring& folder)
{
    if (RemoveDirectoryW(folder.c_str()))
        return;
    // Only a folder that is not empty is scheduled; other errors are just logged.
    if (GetLastError() != ERROR_DIR_NOT_EMPTY) {
        ReportFailure(L"RemoveDirectoryW", folder, __LINE__);
        return;
    }
    if (!MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        ReportFailure(L"MoveFileExW(MOVEFILE_DELAY_UNTIL_REBOOT)", folder, __LINE__);
}

// Relies on the order of leftovers: each folder comes after its contents, so its RemoveDirectoryW
// succeeds, or it is scheduled after the files scheduled inside it.
void Remove(const std::vector<Leftover>& leftovers)
{
    for (const Leftover& leftover : leftovers) {
        if (leftover.folder)
            RemoveOrSchedule(leftover.path);
        else
            DeleteOrSchedule(leftover.path);
    }
}

// Removes the backups of successful extractions on a thread of its own while the install goes on;
// one at a time, and the process waits for it before it ends.
class CBackupRemoval : public CSingleT<CBackupRemoval>
{
public:
    // Waits for a running removal so that it is not cut short when the object is destroyed.
    ~CBackupRemoval() { Finish(); }

    void Start(std::vector<Leftover> leftovers)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A removal still running is joined first, so removals run one at a time and m_thread is
        // never assigned while joinable.
        Join();
        try {
            m_thread = std::thread([leftovers = std::move(leftovers)] { Remove(leftovers); });
        } catch (const std::system_error&) {
            XM_LOG_LINE(L"Extract7zToDirectory: the backup is removed at once, no thread could be started for it");
            Remove(leftovers);
        }
    }

    void Finish()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Join();
    }

private:
    // Lets CSingleT construct the one instance; nothing else can.
    friend class CSingleT<CBackupRemoval>;
    CBackupRemoval() = default;

    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::mutex m_mutex;
    std::thread m_thread;
};

}  // namespace

// Lets the caller wait for the background removal before the process ends.
void FinishBackupRemoval() { CBackupRemoval::Instance().Finish(); }

CExtractTransaction::CExtractTransaction(const std::wstring& destination)
{
    std::wstring full = FullPath(destination);
    // Trailing separators are dropped, except from a root such as "C:\", which needs its separator
    // to stay a root.
    while (full.size() > 1 && full.back() == L'\\' && !PathIsRootW(full.c_str()))
        full.pop_back();
    m_root = LongForm(full);
    // Every joined path adds its own separator, so the root is kept without one.
    while (m_root.back() == L'\\')
        m_root.pop_back();
    const std::vector<FoundEntry> entries = ListFolder(m_root);
    // An empty destination has nothing to replace, so no backup location is needed.
    m_hasOldEntries = !entries.empty();
    if (!m_hasOldEntries)
        return;

    // Beside the destination, so that a rename reaches it; inside when the destination is a
    // drive's root, or a link to another place (its parent may be on another volume).
    const size_t cut = full.find_last_of(L'\\');
    const DWORD attributes = GetFileAttributesW(m_root.c_str());
    // No separator in the full path means no parent to put the backup beside.
    const bool inside = PathIsRootW(full.c_str()) || cut == std::wstring::npos ||
                        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    if (inside) {
        m_backupParent = m_root;
        m_backupPrefix = L"~";
    } else {
        m_backupParent = LongForm(full.substr(0, cut));
        while (m_backupParent.back() == L'\\')
            m_backupParent.pop_back();
        // For "C:\Apps\Qel" the backup goes in "\\?\C:\Apps" with the prefix "~Qel".
        m_backupPrefix = L"~" + full.substr(cut + 1);
    }
}

CExtractTransaction::~CExtractTransaction()
{
    // An object left without Commit or RollBack undoes the extraction.
    if (!m_ended)
        RollBack();
}

void CExtractTransaction::AddEntryName(const wchar_t* name, bool directory)
{
    const std::wstring key = Key(name);
    // For "Bin\Tools\a.exe" the folders "BIN" and "BIN\TOOLS" are recorded as well as the file, so
    // existing folders on its path match.
    for (size_t at = key.find(L'\\'); at != std::wstring::npos; at = key.find(L'\\', at + 1))
        m_archiveFolders.insert(key.substr(0, at));
    (directory ? m_archiveFolders : m_archiveFiles).insert(key);
}

bool CExtractTransaction::SetAsideOldEntries()
{
    // Starts at the destination itself, named by the empty relative path.
    return !m_hasOldEntries || SetAsideChildren(L"");
}

bool CExtractTransaction::SetAsideChildren(const std::wstring& relative)
{
    const std::vector<FoundEntry> entries = ListFolder(relative.empty() ? m_root : Old(relative));
    for (const FoundEntry& entry : entries) {
        const std::wstring child = Join(relative, entry.name);
        const std::unordered_set<std::wstring>& sameKind = entry.directory ? m_archiveFolders : m_archiveFiles;
        // Only an existing entry that the archive names with the same kind moves; anything else
        // stays where it is.
        if (sameKind.count(Key(child)) != 0 && !SetAsideTree(child, entry.directory))
            return false;
    }
    return true;
}

// A folder that cannot be moved whole (something in it is in use) is taken apart.
bool CExtractTransaction::SetAsideTree(const std::wstring& relative, bool directory)
{
    switch (MoveAside(relative)) {
    case Move::Done:
        m_setAside.push_back({relative, directory});
        return true;
    case Move::InUse:
        // A file in use is left where it is and still counts as set aside. A folder in use is
        // rebuilt in the backup, and its matching children are moved one by one.
        return !directory || (MakeBackupDirectory(relative) && SetAsideChildren(relative));
    case Move::Failed:
        break;
    }
    return false;
}

CExtractTransaction::Aside CExtractTransaction::SetAside(const wchar_t* relative)
{
    const std::wstring path(relative);
    const DWORD attributes = GetFileAttributesW(Old(path).c_str());
    // Nothing there, or a folder, is left for the writer to handle in place.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Aside::InPlace;
    // The backup needs the parent folders of the file before the move can land in it.
    if (!MakeBackupFolder() || !MakeBackupParents(path))
        return Aside::Failed;
    switch (MoveAside(path)) {
    case Move::Done:
        m_setAside.push_back({path, false});
        return Aside::Moved;
    case Move::InUse:
        // A file that cannot be moved is written over where it stands.
        return Aside::InPlace;
    case Move::Failed:
        break;
    }
    return Aside::Failed;
}

CExtractTransaction::Move CExtractTransaction::MoveAside(const std::wstring& relative)
{
    if (!MakeBackupFolder())
        return Move::Failed;
    // Flags of 0 neither replace nor copy. A move to another volume therefore fails with
    // ERROR_NOT_SAME_DEVICE and is treated like a file in use.
    if (MoveFileExW(Old(relative).c_str(), Backup(relative).c_str(), 0))
        return Move::Done;
    switch (GetLastError()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_SAME_DEVICE:
        return Move::InUse;
    default:
        ReportFailure(L"MoveFileExW", Old(relative), __LINE__);
        return Move::Failed;
    }
}

// Named after the destination, the process and a number that is free, so that two installs
// never share one.
bool CExtractTransaction::MakeBackupFolder()
{
    // Made only once, on the first move, so an extraction that replaces nothing never creates a
    // backup folder.
    if (!m_backup.empty())
        return true;
    // With process ID 4120, the names tried are "~Qel.backup.4120.0", "~Qel.backup.4120.1" and so
    // on.
    const std::wstring stem = m_backupPrefix + L".backup." + std::to_wstring(GetCurrentProcessId()) + L".";
    for (unsigned n = 0; n < kBackupNameAttempts; ++n) {
        const std::wstring name = stem + std::to_wstring(n);
        // Inside the destination, a name the archive will write is skipped, so the backup never
        // takes it.
        if (m_backupParent == m_root && (m_archiveFolders.count(Key(name)) != 0 || m_archiveFiles.count(Key(name)) != 0))
            continue;
        const std::wstring folder = m_backupParent + L'\\' + name;
        if (!CreateDirectoryW(folder.c_str(), nullptr)) {
            // Taken by another folder: the next number is tried.
            if (GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            ReportFailure(L"CreateDirectoryW", folder, __LINE__);
            return false;
        }
        // A backup that cannot be hidden is still used.
        if (!SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_HIDDEN))
            ReportFailure(L"SetFileAttributesW", folder, __LINE__);
        m_backup = folder;
        return true;
    }
    XM_LOG_LINE(L"Extract7zToDirectory: no free name for a backup folder in %ls", m_backupParent.c_str());
    return false;
}

bool CExtractTransaction::MakeBackupDirectory(const std::wstring& relative)
{
    if (CreateDirectoryW(Backup(relative).c_str(), nullptr)) {
        // Only folders made here are recorded, so commit and rollback remove exactly those; one
        // that already exists counts as done.
        m_backupDirectories.push_back(relative);
        return true;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    ReportFailure(L"CreateDirectoryW", Backup(relative), __LINE__);
    return false;
}

bool CExtractTransaction::MakeBackupParents(const std::wstring& relative)
{
    // For "a\b\c.txt" the backup gets "a", then "a\b", shallowest first, so removing them in
    // reverse order goes deepest first.
    for (size_t at = relative.find(L'\\'); at != std::wstring::npos; at = relative.find(L'\\', at + 1))
        if (!MakeBackupDirectory(relative.substr(0, at)))
            return false;
    return true;
}

void CExtractTransaction::FileCreated(const wchar_t* path, const wchar_t* relative)
{
    // The full path is kept for deletion on rollback, the key for WasCreated and CommitFile.
    m_createdFiles.emplace_back(path);
    m_createdKeys.insert(Key(relative));
}

void CExtractTransaction::DirectoryCreated(const std::wstring& path) { m_createdDirectories.push_back(path); }

bool CExtractTransaction::WasCreated(const wchar_t* relative) const { return m_createdKeys.count(Key(relative)) != 0; }

// What the archive did not replace comes back at once; the rest goes in the background.
void CExtractTransaction::Commit()
{
    // Marked first so the destructor never rolls back a committed extraction.
    m_ended = true;
    // No backup folder means nothing was moved aside.
    if (m_backup.empty())
        return;
    std::vector<Leftover> leftovers;
    for (const SetAsideEntry& entry : m_setAside) {
        if (entry.directory)
            MergeBack(entry.relative, leftovers);
        else
            CommitFile(entry.relative, leftovers);
    }
    // Reverse creation order empties child folders before their parents.
    for (auto it = m_backupDirectories.rbegin(); it != m_backupDirectories.rend(); ++it)
        leftovers.push_back({Backup(*it), true});
    leftovers.push_back({m_backup, true});
    CBackupRemoval::Instance().Start(std::move(leftovers));
}

// A file comes back unless the extraction wrote one in its place, or a folder took its name.
void CExtractTransaction::CommitFile(const std::wstring& relative, std::vector<Leftover>& leftovers)
{
    // Something at the old path that the extraction did not record is a folder of the archive that
    // now holds the name.
    if (m_createdKeys.count(Key(relative)) != 0 || GetFileAttributesW(Old(relative).c_str()) != INVALID_FILE_ATTRIBUTES)
        leftovers.push_back({Backup(relative), false});
    else
        MoveBack(relative);
}

void CExtractTransaction::MergeBack(const std::wstring& relative, std::vector<Leftover>& leftovers)
{
    const DWORD attributes = GetFileAttributesW(Old(relative).c_str());
    // Nothing took the folder's place, so it goes back whole.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        MoveBack(relative);
        return;
    }
    // A file of the archive holds the name, so the whole backed-up folder is discarded.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        AddTree(Backup(relative), leftovers);
        return;
    }
    // The folder was recreated by the extraction, so each backed-up child is merged into it on its
    // own.
    for (const FoundEntry& entry : ListFolder(Backup(relative))) {
        const std::wstring child = relative + L'\\' + entry.name;
        if (entry.directory)
            MergeBack(child, leftovers);
        else
            CommitFile(child, leftovers);
    }
    // Pushed after its children, so it is empty by the time it is removed.
    leftovers.push_back({Backup(relative), true});
}

// A folder whose name a file of the archive took goes with everything in it.
void CExtractTransaction::AddTree(const std::wstring& path, std::vector<Leftover>& leftovers)
{
    for (const FoundEntry& entry : ListFolder(path)) {
        if (entry.directory)
            AddTree(path + L'\\' + entry.name, leftovers);
        else
            leftovers.push_back({path + L'\\' + entry.name, false});
    }
    // Added after everything in it.
    leftovers.push_back({path, true});
}

void CExtractTransaction::MoveBack(const std::wstring& relative)
{
    // Without a replace flag, a name that is taken again is not overwritten; the failure is only
    // logged.
    if (!MoveFileExW(Backup(relative).c_str(), Old(relative).c_str(), 0))
        ReportFailure(L"MoveFileExW", Backup(relative), __LINE__);
}

void CExtractTransaction::RemoveBackupFolder()
{
    for (auto it = m_backupDirectories.rbegin(); it != m_backupDirectories.rend(); ++it)
        RemoveOrSchedule(Backup(*it));
    RemoveOrSchedule(m_backup);
}

void CExtractTransaction::RollBack()
{
    m_ended = true;
    // Files go first so the created folders are empty when they are removed.
    for (const std::wstring& file : m_createdFiles)
        DeleteOrSchedule(file);
    for (auto it = m_createdDirectories.rbegin(); it != m_createdDirectories.rend(); ++it)
        if (!RemoveDirectoryW(it->c_str()))
            ReportFailure(L"RemoveDirectoryW", *it, __LINE__);
    // Restored in reverse order of setting aside.
    for (auto it = m_setAside.rbegin(); it != m_setAside.rend(); ++it)
        MoveBack(it->relative);
    if (!m_backup.empty())
        RemoveBackupFolder();
}
