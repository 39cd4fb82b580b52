/*
 * Turns the command line into a map from switch name to value. Split cuts the text at every
 * forward slash. AddPiece takes the text before the first space as the key and the trimmed,
 * unquoted remainder as the value. Parse applies AddPiece to the pieces in order, so a later
 * switch overwrites an earlier one with the same key.
 */
#include "CommandLine.h"

namespace qel {

namespace {

const wchar_t kSeparator = L'/';

// Space and every control character below 30 count as trimmable, tab (9) included.
bool IsTrimmed(wchar_t c) { return c == L' ' || c < 30; }

std::wstring Trim(const std::wstring& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsTrimmed(text[begin]))
        ++begin;
    while (end > begin && IsTrimmed(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::wstring Unquote(const std::wstring& value)
{
    // Only one pair of outer quotes is stripped; a lone quote stays.
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::vector<std::wstring> CCommandLine::Split(const std::wstring& commandLine)
{
    std::vector<std::wstring> pieces;
    size_t position = 0;
    for (;;) {
        // Runs of slashes yield no empty pieces. A slash inside a value also splits: "/InstallDir
        // C:/x" gives the pieces "InstallDir C:" and "x".
        const size_t begin = commandLine.find_first_not_of(kSeparator, position);
        if (begin == std::wstring::npos)
            break;
        const size_t end = commandLine.find(kSeparator, begin + 1);
        if (end == std::wstring::npos) {
            pieces.push_back(commandLine.substr(begin));
            break;
        }
        pieces.push_back(commandLine.substr(begin, end - begin));
        position = end + 1;
    }
    return pieces;
}

void CCommandLine::AddPiece(const std::wstring& piece, std::map<std::wstring, std::wstring>& entries)
{
    // Example: "/S /X" splits into "S " and "X". For "S " the space is at 1, so the key is "S" and
    // the value is the trimmed empty rest.
    const size_t space = piece.find(L' ');
    if (space == std::wstring::npos) {
        // A bare switch maps to an empty value, so Has finds it while Lookup yields an empty
        // string.
        entries[piece].clear();
        return;
    }
    entries[piece.substr(0, space)] = Unquote(Trim(piece.substr(space)));
}

bool CCommandLine::Parse(const std::wstring& commandLine)
{
    const std::vector<std::wstring> pieces = Split(commandLine);
    for (const std::wstring& piece : pieces)
        AddPiece(piece, m_entries);
    return !pieces.empty();
}

bool CCommandLine::Lookup(const std::wstring& key, std::wstring& value) const
{
    value.clear();
    const auto entry = m_entries.find(key);
    if (entry == m_entries.end())
        return false;
    value = entry->second;
    return true;
}

}  // namespace qel
