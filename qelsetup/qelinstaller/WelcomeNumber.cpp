/*
 * Fetches a number by HTTP GET from the build's address and formats it for display; a failed
 * request is logged and the number comes from whatever answer text there is.
 */
#include "WelcomeNumber.h"

#include "../utility/base/DebugOutput.h"
#include "../utility/base/TextConvert.h"
#include "../utility/stat/HttpClient.h"

#include <cwchar>
#include <string>

namespace qel {

int QueryWelcomeNumberFrom(const char* address)
{
    HttpClient client;
    std::wstring answer;
    const int result = client.Get(AnsiToWide(address), std::wstring(), nullptr, answer);
    // A nonzero result is read as a libcurl code for its message.
    if (result != 0)
        XM_LOG(L"querynumber %d-%ls", result, AnsiToWide(curl_easy_strerror(static_cast<CURLcode>(result))).c_str());
    // Text that does not begin with a number, such as an empty answer, gives 0.
    return static_cast<int>(std::wcstol(answer.c_str(), nullptr, 10));
}

std::wstring WelcomeNumberCharacters(int number)
{
    wchar_t text[16];
    // Sixteen characters hold any int, "-2147483648" taking eleven.
    swprintf(text, sizeof text / sizeof text[0], L"%d", number);
    return text;
}

int QueryWelcomeNumber()
{
    return QueryWelcomeNumberFrom(kWelcomeQueryAddress);
}

}  // namespace qel
