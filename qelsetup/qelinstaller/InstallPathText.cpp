/*
 * Text helpers for the install-folder edit: finding the first "$name$" token, replacing every
 * occurrence of a token, and appending the product folder to a picked folder.
 */
#include "InstallPathText.h"

namespace qel {

bool FindPathPlaceholder(const std::wstring& text, std::wstring& token, std::wstring& name)
{
    const size_t first = text.find(L'$');
    if (first == std::wstring::npos)
        return false;
    const size_t second = text.find(L'$', first + 1);
    if (second == std::wstring::npos)
        return false;
    token = text.substr(first, second - first + 1);
    // "$DIR$\App" gives token "$DIR$" and name "DIR"; "$$" gives an empty name.
    name = text.substr(first + 1, second - first - 1);
    return true;
}

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& token, const std::wstring& value)
{
    // An empty token would be found at every position and the loop would never end.
    if (token.empty())
        return text;
    std::wstring result;
    size_t from = 0;
    for (size_t at = text.find(token); at != std::wstring::npos; at = text.find(token, from)) {
        result.append(text, from, at - from);
        result += value;
        // The next search starts after the replaced token, so a value that contains the token is
        // not replaced again.
        from = at + token.size();
    }
    result.append(text, from, std::wstring::npos);
    return result;
}

std::wstring AppendProductFolder(const std::wstring& chosen, const std::wstring& basePath)
{
    const size_t separator = chosen.find_last_of(L"\\/");
    const std::wstring last = separator == std::wstring::npos ? chosen : chosen.substr(separator + 1);
    // With basePath "Prod": "D:\Apps" becomes "D:\Apps\Prod", "D:\Apps\Prod" stays, "D:\" becomes
    // "D:\Prod" without a doubled backslash.
    if (last == basePath)
        return chosen;
    std::wstring result = chosen;
    if (result.empty() || (result.back() != L'\\' && result.back() != L'/'))
        result += L'\\';
    return result + basePath;
}

}  // namespace qel
