// kvstat.dll: the statistics library of the product. It keeps the settings it is given, sends
// the install report as one UDP datagram (through udp_kv.dll beside it), posts to the addresses
// it is handed and writes every call with its arguments as one line of its journal (see the
// README for the file and the format).
#include <winsock2.h>
#include <windows.h>

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The connect timeout bounds only connection setup; the transfer timeout bounds the whole post, so
// stat_http_post blocks for about 5 s at most.
const long kConnectTimeoutMs = 3000;
const long kTransferTimeoutMs = 5000;

// The shared state of every export, guarded by g_lock. stat_install works on a copy, and
// stat_close resets it to these defaults.
struct Settings {
    std::string dispatchHost;
    int dispatchPort = 0;
    std::string installHost;
    int installPort = 0;
    int32_t unionId = 0;
    unsigned appId = 0;
    int32_t level = 0;
    std::string version;
    // Set once curl_global_init succeeds. stat_close clears it after curl_global_cleanup, so a
    // later post initialises curl again.
    bool curlReady = false;
};

// Guards g_settings and also serialises journal writes, so lines from concurrent calls never
// interleave.
std::mutex g_lock;
Settings g_settings;

std::wstring OwnFolder()
{
    HMODULE self = nullptr;
    // The address of a function in this module finds this DLL rather than the host program;
    // UNCHANGED_REFCOUNT means no FreeLibrary is owed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnFolder), &self))
        return std::wstring();
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    // length == MAX_PATH means the path was truncated, so it is treated as a failure and callers
    // get a bare file name.
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    std::wstring folder(path, length);
    // The trailing backslash is kept so callers can append a file name; with no backslash, npos +
    // 1 wraps to 0 and the result is empty.
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::wstring JournalPath()
{
    wchar_t path[MAX_PATH];
    // The call returns the required size when the buffer is too small, so a value of MAX_PATH
    // characters or more falls back to the file beside the DLL.
    const DWORD length = GetEnvironmentVariableW(L"KVSTAT_JOURNAL", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        return std::wstring(path, length);
    return OwnFolder() + L"kvstat_journal.txt";
}

void WriteJournal(const std::string& line)
{
    const std::string text = line + "\n";
    // The file is opened once per line. FILE_APPEND_DATA makes each write land at the end even
    // while other handles write, and OPEN_ALWAYS creates the file. Failures lose the line
    // silently.
    HANDLE file = CreateFileW(JournalPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// A text as one journal token: in double quotes, with backslash, quote and control bytes
// written as \\, \" and \xHH so that a line stays one call.
std::string Quoted(const char* text, size_t length)
{
    // A null text is written unquoted as nil, so it stays distinct from an empty "".
    if (text == nullptr)
        return "nil";
    std::string quoted = "\"";
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof(escape), "\\x%02X", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

std::string Quoted(const char* text)
{
    return Quoted(text, text != nullptr ? std::strlen(text) : 0);
}

std::string Number(long long value)
{
    return std::to_string(value);
}

// A null keptHost only records the call. A null host is stored as "" but journaled as nil.
void RecordAddress(const char* name, const char* host, int port, std::string* keptHost, int* keptPort)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (keptHost != nullptr) {
        *keptHost = host != nullptr ? host : "";
        *keptPort = port;
    }
    WriteJournal(std::string(name) + " " + Quoted(host) + " " + Number(port));
}

void RecordCall(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_lock);
    WriteJournal(line);
}

typedef int (*UdpSendFn)(const char* host, int port, const char* data, int length);

int SendInstallDatagram(const Settings& settings, int32_t kind)
{
    const std::wstring path = OwnFolder() + L"udp_kv.dll";
    HMODULE sender = LoadLibraryW(path.c_str());
    if (sender == nullptr)
        return 0;
    const UdpSendFn send = reinterpret_cast<UdpSendFn>(reinterpret_cast<void*>(GetProcAddress(sender, "udp_kv_send")));
    char datagram[256];
    const int length = std::snprintf(datagram, sizeof(datagram), "kvstat install kind=%ld unionid=%ld appid=%u level=%ld version=%s",
                                     static_cast<long>(kind), static_cast<long>(settings.unionId), settings.appId,
                                     static_cast<long>(settings.level), settings.version.c_str());
    // snprintf returns the untruncated length, so a report of 256 characters or more is never
    // sent. Success also needs udp_kv_send to report the full length.
    const bool sent = send != nullptr && length > 0 && length < static_cast<int>(sizeof(datagram)) &&
                      send(settings.installHost.c_str(), settings.installPort, datagram, length) == length;
    FreeLibrary(sender);
    return sent ? 1 : 0;
}

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    // Returning the full count tells curl the body was consumed; any smaller value would abort the
    // transfer.
    return size * count;
}

// 1 when the server answered with a 2xx status, 0 for any other status or a failed transfer.
int PostData(const char* url, const char* data, int32_t length)
{
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return 0;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data != nullptr ? data : "");
    // An explicit size lets data contain zero bytes; a null pointer or a length of zero or less
    // sends an empty body.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(data != nullptr && length > 0 ? length : 0));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    // status stays 0 when the transfer fails, which yields 0 below.
    long status = 0;
    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status >= 200 && status < 300 ? 1 : 0;
}

}  // namespace

#define KVSTAT_EXPORT extern "C" __declspec(dllexport)

// Ready once its sender travels with it: the callers set the addresses before (the installer, the
// install report) or after (the uninstall report) this call.
KVSTAT_EXPORT bool stat_init()
{
    std::lock_guard<std::mutex> lock(g_lock);
    const bool ready = GetFileAttributesW((OwnFolder() + L"udp_kv.dll").c_str()) != INVALID_FILE_ATTRIBUTES;
    WriteJournal(std::string("stat_init = ") + (ready ? "1" : "0"));
    return ready;
}

KVSTAT_EXPORT void stat_proxy(const char* host, int port) { RecordAddress("stat_proxy", host, port, nullptr, nullptr); }
KVSTAT_EXPORT void stat_dispatch_addr(const char* host, int port)
{
    // RecordAddress writes these fields through the pointers while it holds g_lock.
    RecordAddress("stat_dispatch_addr", host, port, &g_settings.dispatchHost, &g_settings.dispatchPort);
}
KVSTAT_EXPORT void stat_online_addr(const char* host, int port) { RecordAddress("stat_online_addr", host, port, nullptr, nullptr); }
KVSTAT_EXPORT void stat_action_addr(const char* host, int port) { RecordAddress("stat_action_addr", host, port, nullptr, nullptr); }
KVSTAT_EXPORT void stat_install_addr(const char* host, int port)
{
    RecordAddress("stat_install_addr", host, port, &g_settings.installHost, &g_settings.installPort);
}
KVSTAT_EXPORT void stat_loginout_addr(const char* host, int port) { RecordAddress("stat_loginout_addr", host, port, nullptr, nullptr); }

KVSTAT_EXPORT void stat_unionid(int32_t unionId)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_settings.unionId = unionId;
    WriteJournal("stat_unionid " + Number(unionId));
}

KVSTAT_EXPORT void stat_appid(uint8_t appId)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // The byte widens to unsigned, which the datagram prints with %u.
    g_settings.appId = appId;
    WriteJournal("stat_appid " + Number(appId));
}

KVSTAT_EXPORT void stat_level(int32_t level)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_settings.level = level;
    WriteJournal("stat_level " + Number(level));
}

KVSTAT_EXPORT void stat_version(const char* version)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_settings.version = version != nullptr ? version : "";
    WriteJournal("stat_version " + Quoted(version));
}

KVSTAT_EXPORT void stat_version_ex(int32_t major, int32_t minor, int32_t build, int32_t revision)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_settings.version = Number(major) + "." + Number(minor) + "." + Number(build) + "." + Number(revision);
    WriteJournal("stat_version_ex " + Number(major) + " " + Number(minor) + " " + Number(build) + " " + Number(revision));
}

KVSTAT_EXPORT void stat_online() { RecordCall("stat_online"); }
KVSTAT_EXPORT void stat_offline() { RecordCall("stat_offline"); }
KVSTAT_EXPORT void stat_action(int32_t action) { RecordCall("stat_action " + Number(action)); }

KVSTAT_EXPORT void stat_mutilaction(const int32_t* actions, int32_t count, uint8_t flag)
{
    std::string list = "[";
    // A null array or a count of zero or less gives "[]", while the count is still journaled as it
    // was passed.
    for (int32_t i = 0; actions != nullptr && i < count; ++i)
        list += (i > 0 ? "," : "") + Number(actions[i]);
    RecordCall("stat_mutilaction " + list + "] " + Number(count) + " " + Number(flag));
}

KVSTAT_EXPORT int stat_install(int32_t kind)
{
    Settings settings;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // The copy lets the network send run without g_lock. Settings changed after this point do
        // not reach this report, and before stat_install_addr the host is empty and the port is 0.
        settings = g_settings;
    }
    const int sent = SendInstallDatagram(settings, kind);
    RecordCall("stat_install " + Number(kind) + " = " + Number(sent));
    return sent;
}

KVSTAT_EXPORT int stat_app_install(int32_t kind)
{
    // Journaled only; always reports 0.
    RecordCall("stat_app_install " + Number(kind) + " = 0");
    return 0;
}

KVSTAT_EXPORT int stat_http_post(const char* url, const char* data, int32_t length, bool flag)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // curl_global_init runs once, under the lock, on the first post. flag has no effect except
        // in the journal.
        if (!g_settings.curlReady)
            g_settings.curlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    }
    const int result = url != nullptr && g_settings.curlReady ? PostData(url, data, length) : 0;
    const size_t dataLength = data != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
    // The data is quoted with its given length, so zero bytes inside it appear as \x00.
    RecordCall("stat_http_post " + Quoted(url) + " " + Quoted(data, dataLength) + " " + Number(length) + " " + Number(flag) +
               " = " + Number(result));
    return result;
}

KVSTAT_EXPORT void stat_close()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_settings.curlReady)
        curl_global_cleanup();
    // Addresses and ids are reset too, so calls after stat_close start from the defaults.
    g_settings = Settings();
    WriteJournal("stat_close");
}
