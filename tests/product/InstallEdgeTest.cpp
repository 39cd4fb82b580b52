// Installs that meet a missing helper library or another drive than the temporary folder.
#include "ProductSupport.h"

#include <gtest/gtest.h>

using namespace producttest;

namespace {

TEST(ProductInstall, APayloadWithoutTheHelperLibraryEndsThroughTheErrorBoxWithZero)
{
    qeltest::LaunchRequest request;
    request.program = qeltest::BinPath(L"qeltest_product_without_helper.exe");
    request.arguments = L"/InstallSlience true";
    // One answer for the one box the run is expected to show.
    request.answers = {L"ok"};
    const qeltest::Transcript t = qeltest::Launch(request);
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    ASSERT_EQ(1u, t.boxes.size()) << t.raw;
    EXPECT_EQ(static_cast<unsigned>(MB_ICONERROR), t.boxes[0].style);
    EXPECT_NE(std::wstring::npos, t.boxes[0].text.find(L"helper")) << t.boxes[0].text;
    EXPECT_NE(std::wstring::npos, t.boxes[0].text.find(L"a nil value")) << t.boxes[0].text;
    // The unpack is logged as successful, so the error comes after the payload is extracted.
    EXPECT_NE(std::wstring::npos, t.raw.find(L"debug: xm UnCompress successful.")) << t.raw;
    // No finish message: the listener is not told the install ended, even though the exit code is
    // 0.
    EXPECT_EQ(0, t.CountMessages(3014));
}

}  // namespace

namespace {

// Names added ("+name") and removed ("-name") in a folder, in the order the file system
// reports them, from the moment of construction to Stop().
class FolderWatch
{
public:
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; overlapped mode lets a
    // read finish on an event; sharing read, write and delete lets the installer keep working
    // inside the folder.
    explicit FolderWatch(const std::wstring& folder)
        : m_folder(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr)),
          m_ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        // The manual-reset m_ready becomes the read's completion event, which Run waits on.
        m_overlapped.hEvent = m_ready.Get();
        // The first read is issued here, before the thread starts, so changes from construction on
        // are caught; if the folder did not open or the read failed, no thread starts and
        // Watching() is false.
        m_watching = m_folder && Read();
        if (m_watching)
            m_thread.Reset(CreateThread(nullptr, 0, &FolderWatch::Run, this, 0, nullptr));
    }
    ~FolderWatch() { Stop(); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool Watching() const { return m_watching; }

    // Signals m_stop and waits until the thread has recorded what is pending and returned; a
    // second call, such as the destructor's, finds no thread and returns the list again.
    std::vector<std::wstring> Stop()
    {
        if (m_thread) {
            SetEvent(m_stop.Get());
            WaitForSingleObject(m_thread.Get(), INFINITE);
            m_thread.Reset();
        }
        return m_events;
    }

private:
    bool Read()
    {
        // Reset before each read so Run does not wake again on the previous completion.
        ResetEvent(m_ready.Get());
        // FALSE watches the folder itself and not its subfolders, and the filter reports only file
        // and folder names being added, removed or renamed.
        return ReadDirectoryChangesW(m_folder.Get(), m_buffer, sizeof m_buffer, FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME, nullptr, &m_overlapped,
                                     nullptr) != FALSE;
    }

    // Walks the chain of entries in m_buffer through NextEntryOffset until it is 0; a size of 0,
    // as on a buffer overflow, records nothing. FileNameLength counts bytes, hence the division
    // into wchar_t characters.
    void Record(DWORD size)
    {
        for (DWORD offset = 0; size != 0;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(m_buffer + offset);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_RENAMED_NEW_NAME)
                m_events.push_back(L"+" + name);
            if (info->Action == FILE_ACTION_REMOVED || info->Action == FILE_ACTION_RENAMED_OLD_NAME)
                m_events.push_back(L"-" + name);
            if (info->NextEntryOffset == 0)
                break;
            offset += info->NextEntryOffset;
        }
    }

    static DWORD WINAPI Run(void* self)
    {
        auto* watch = static_cast<FolderWatch*>(self);
        const HANDLE events[] = {watch->m_ready.Get(), watch->m_stop.Get()};
        for (;;) {
            // Any wait result other than m_ready, the first handle, is taken as stopping.
            const bool stopping = WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0;
            DWORD size = 0;
            // On stop the pending read is cancelled; GetOverlappedResult then waits for it to end
            // and records its data only if it completed before the cancel.
            if (stopping)
                CancelIoEx(watch->m_folder.Get(), &watch->m_overlapped);
            if (GetOverlappedResult(watch->m_folder.Get(), &watch->m_overlapped, &size, TRUE))
                watch->Record(size);
            // After a recorded batch a new read is issued; the thread ends on stop or when no read
            // can be issued.
            if (stopping || !watch->Read())
                return 0;
        }
    }

    qel::CFileHandle m_folder;
    qel::CHandle m_ready;
    qel::CHandle m_stop;
    qel::CHandle m_thread;
    OVERLAPPED m_overlapped = {};
    // 64 KiB, DWORD-aligned as FILE_NOTIFY_INFORMATION entries need.
    alignas(DWORD) BYTE m_buffer[64 * 1024];
    bool m_watching = false;
    std::vector<std::wstring> m_events;
};

// First index of event compared without case, as file names are, or -1 if it is absent.
int IndexOfEvent(const std::vector<std::wstring>& events, const std::wstring& event)
{
    for (size_t i = 0; i < events.size(); ++i)
        if (_wcsicmp(events[i].c_str(), event.c_str()) == 0)
            return static_cast<int>(i);
    return -1;
}

TEST(ProductInstall, OnAnotherDriveThanTheTemporaryFolderWorksInAFolderBesideTheInstallFolder)
{
    // The test prefixes have a drive D: on a folder of their own; the temporary folder is on C:.
    const std::wstring apps = L"D:\\Apps";
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The check holds only if the temporary folder is on another drive than D:.
    ASSERT_NE(L'D', towupper(temp[0])) << temp;
    const std::wstring folder = apps + L"\\Navolo";
    ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, apps.c_str(), nullptr));
    // Watching starts before the install, so both the creation and the removal of del_reboot are
    // seen.
    FolderWatch watch(apps);
    ASSERT_TRUE(watch.Watching());

    // QuoteArgument keeps the -path switch one argument.
    const qeltest::Transcript t = InstallSilently(qeltest::QuoteArgument(L"-path=" + folder));
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_EQ(1, t.CountMessages(3014)) << t.raw;
    EXPECT_TRUE(qeltest::FileExists(folder + L"\\Navolo.exe"));
    EXPECT_FALSE(qeltest::FileExists(apps + L"\\del_reboot")) << "the work folder is removed at the end";

    // The work folder del_reboot is made in D:\Apps, beside the install folder on the same drive,
    // not in the temporary folder.
    const int created = t.IndexStartingWith(L"xm Create Directory " + apps + L"\\del_reboot!");
    EXPECT_GE(created, 0) << t.raw;
    // The search starts at created, so the extraction must be logged after the folder was made.
    EXPECT_GT(t.IndexStartingWith(L"xm UnCompress successful.", created), created) << "made before the extraction";

    const std::vector<std::wstring> events = watch.Stop();
    std::wstring seen;
    for (const std::wstring& e : events)
        seen += e + L"\n";
    const int added = IndexOfEvent(events, L"+del_reboot");
    ASSERT_GE(added, 0) << seen;
    // The removal must come after the addition in the file system's own order.
    EXPECT_GT(IndexOfEvent(events, L"-del_reboot"), added) << seen;
}

}  // namespace
