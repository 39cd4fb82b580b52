#pragma once

#include <windows.h>

#include <string>
#include <unordered_set>
#include <vector>

struct Leftover;

// Waits until the backups of successful extractions have been removed (see Commit). The process
// waits for that before it ends through exit(); a path that ends it otherwise calls this first.
void FinishBackupRemoval();

// Makes one extraction all or nothing. What the extraction would replace is first moved (renamed,
// never copied) into a hidden backup folder on the same volume, beside the destination: before
// the first file is written, the destination's entries that the archive also holds (a whole
// folder in one rename where nothing in it is in use), and while writing, any file still in the
// way. The extraction tells what it creates. RollBack removes what was created and moves every
// set-aside entry back, so names, bytes, times and attributes are as they were; Commit puts back
// what the archive did not replace and removes the rest of the backup on a thread of its own
// while the install goes on, leaving a file that is in use to be deleted at the next restart. A
// destination without entries costs nothing.
//
// An entry that cannot be renamed because it is in use (opened without shared deletion) or lies
// on another volume stays where it is: the extraction then replaces it in place, as without a
// transaction. Any other failure to set an entry aside fails the transaction.
class CExtractTransaction
{
public:
    explicit CExtractTransaction(const std::wstring& destination);
    ~CExtractTransaction();
    CExtractTransaction(const CExtractTransaction&) = delete;
    CExtractTransaction& operator=(const CExtractTransaction&) = delete;

    // Whether the destination holds anything; only then does AddEntryName need to be told.
    bool HasOldEntries() const { return m_hasOldEntries; }
    // An archive entry's name ('/' or '\\' between its parts), before SetAsideOldEntries.
    void AddEntryName(const wchar_t* name, bool directory);
    // Moves the destination's files and folders that the archive holds as files and folders into
    // the backup folder. A file where the archive has a folder, or the other way round, stays:
    // the extraction meets it as without a transaction.
    bool SetAsideOldEntries();

    enum class Aside { Moved, InPlace, Failed };
    // A file found at destination\relative while writing, which this extraction did not create.
    Aside SetAside(const wchar_t* relative);

    // What the extraction made: full paths as it made them, a file also by its relative path.
    void FileCreated(const wchar_t* path, const wchar_t* relative);
    void DirectoryCreated(const std::wstring& path);
    bool WasCreated(const wchar_t* relative) const;

    void Commit();
    void RollBack();

private:
    struct SetAsideEntry {
        std::wstring relative;
        bool directory;
    };
    enum class Move { Done, InUse, Failed };

    bool SetAsideChildren(const std::wstring& relative);
    bool SetAsideTree(const std::wstring& relative, bool directory);
    Move MoveAside(const std::wstring& relative);
    bool MakeBackupFolder();
    bool MakeBackupDirectory(const std::wstring& relative);
    bool MakeBackupParents(const std::wstring& relative);

    void MergeBack(const std::wstring& relative, std::vector<Leftover>& leftovers);
    void CommitFile(const std::wstring& relative, std::vector<Leftover>& leftovers);
    static void AddTree(const std::wstring& path, std::vector<Leftover>& leftovers);
    void MoveBack(const std::wstring& relative);
    void RemoveBackupFolder();

    std::wstring Old(const std::wstring& relative) const { return m_root + L'\\' + relative; }
    std::wstring Backup(const std::wstring& relative) const { return m_backup + L'\\' + relative; }

    std::wstring m_root;         // the destination, full and in the long form ("\\?\...")
    std::wstring m_backupParent;  // where the backup folder is made
    std::wstring m_backupPrefix;  // its name up to the unique part
    std::wstring m_backup;       // the backup folder once made, long form
    bool m_hasOldEntries = false;
    bool m_ended = false;

    std::unordered_set<std::wstring> m_archiveFiles;    // upper case
    std::unordered_set<std::wstring> m_archiveFolders;  // directory entries and every file's folders
    std::vector<SetAsideEntry> m_setAside;             // in the order they were moved
    std::vector<std::wstring> m_backupDirectories;     // made inside the backup folder
    std::vector<std::wstring> m_createdFiles;
    std::unordered_set<std::wstring> m_createdKeys;    // relative paths, upper case
    std::vector<std::wstring> m_createdDirectories;
};
