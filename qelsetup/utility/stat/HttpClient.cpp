/*
 * Performs HTTP GET requests through one reused libcurl easy handle, collecting the body in a
 * member buffer and returning it as UTF-16. The handle is created lazily with the default options
 * on the first Get, and again after any failed transfer. OnWrite appends the received data and
 * OnProgress aborts once m_stop is set; both reach the client through libcurl's user-data pointer.
 */
#include "HttpClient.h"

#include "../base/DebugOutput.h"
#include "../base/TextConvert.h"

#include <memory>

namespace qel {

namespace {

const char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/58.0.3029.96 Safari/537.36";

}  // namespace

// Each byte of 0x80 or above becomes a percent escape and ASCII passes unchanged, so the UTF-8
// bytes C3 A9 become "%C3%A9".
std::string EscapeNonAscii(const std::string& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(bytes.size());
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        }
    }
    return escaped;
}

HttpClient::~HttpClient()
{
    if (m_handle != nullptr)
        curl_easy_cleanup(m_handle);
}

void HttpClient::ApplyDefaultOptions()
{
    // libcurl's own trace goes to the standard error stream, which a GUI program does not have.
    curl_easy_setopt(m_handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(m_handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(m_handle, CURLOPT_TCP_KEEPIDLE, 120L);
    curl_easy_setopt(m_handle, CURLOPT_TCP_KEEPINTVL, 60L);
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, 1800L);
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(m_handle, CURLOPT_USERAGENT, kUserAgent);
    // Enabling progress makes libcurl call OnProgress, so m_stop can interrupt a transfer even
    // while no data arrives.
    curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_handle, CURLOPT_PROGRESSDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_PROGRESSFUNCTION, &HttpClient::OnProgress);
}

int HttpClient::Get(const std::wstring& url, const std::wstring& /*data*/, curl_slist* headers, std::wstring& response)
{
    if (m_handle == nullptr) {
        m_handle = curl_easy_init();
        if (m_handle != nullptr)
            ApplyDefaultOptions();
    }
    if (m_handle == nullptr) {
        XM_LOG(L"curl init failed");
        return CURLE_FAILED_INIT;
    }
    // The body buffer is reused across calls, so it is emptied before each request.
    m_body.clear();

    // libcurl refuses a space in a plain CURLOPT_URL; parsed with CURLU_ALLOW_SPACE the
    // address goes out exactly as escaped, spaces included.
    const std::string address = EscapeNonAscii(WideToUtf8(url));
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) {
        XM_LOG_LINE(L"curl_url failed");
        return CURLE_OUT_OF_MEMORY;
    }
    const CURLUcode parse = curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), CURLU_ALLOW_SPACE);
    if (parse != CURLUE_OK) {
        XM_LOG_LINE(L"curl_url_set failed: %d, the address does not parse: %ls", static_cast<int>(parse), url.c_str());
        return CURLE_URL_MALFORMAT;
    }
    curl_easy_setopt(m_handle, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &HttpClient::OnWrite);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    if (headers != nullptr)
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, headers);

    const CURLcode result = curl_easy_perform(m_handle);
    // The parsed address is freed when this function returns, so the handle must stop pointing at
    // it.
    curl_easy_setopt(m_handle, CURLOPT_CURLU, nullptr);
    if (result != CURLE_OK) {
        XM_LOG_LINE(L"curl_easy_perform failed: %d", static_cast<int>(result));
        // After a failed transfer the handle is discarded; the next Get builds a fresh one and
        // applies the defaults again.
        curl_easy_cleanup(m_handle);
        m_handle = nullptr;
        return result;
    }
    // The response is written only on success; on failure the caller's string keeps its old
    // content.
    response = Utf8ToWide(m_body);
    return CURLE_OK;
}

// An overflowing size * count or a body that cannot grow ends the transfer as a write error
// instead of letting an exception escape into libcurl.
size_t HttpClient::OnWrite(char* data, size_t size, size_t count, void* client)
{
    HttpClient* self = static_cast<HttpClient*>(client);
    if (self == nullptr)
        return 0;
    if (self->m_stop) {
        XM_LOG(L"write_data_get_post Stop");
        return 0;
    }
    size_t bytes = 0;
    if (__builtin_mul_overflow(size, count, &bytes))
        return 0;
    try {
        self->m_body.append(data, bytes);
    } catch (const std::exception&) {
        return 0;
    }
    // Any count other than the number of bytes given makes libcurl stop with a write error.
    // Returning 0 covers stop, overflow and allocation failure alike.
    return bytes;
}

int HttpClient::OnProgress(void* client, double, double, double, double)
{
    const HttpClient* self = static_cast<const HttpClient*>(client);
    // A nonzero return makes libcurl abort the transfer.
    return self != nullptr && self->m_stop ? 1 : 0;
}

}  // namespace qel
