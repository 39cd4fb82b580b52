/*
 * Pure helpers for the simulated progress view: the next bar value, its label, the published
 * elapse figure and the background image names.
 */
#include "InstallProgress.h"

#include <cwchar>

namespace qel {

int NextProgressValue(int value, int maximum)
{
    // With maximum 100: 96 becomes 98, 98 stays 98 because 100 is not below the maximum.
    return value + kProgressStep < maximum ? value + kProgressStep : value;
}

std::wstring FormatProgressLabel(int value)
{
    wchar_t text[64];
    swprintf(text, sizeof text / sizeof text[0], L"安装中...  (%d％)", value);
    return text;
}

unsigned ProgressElapseForPayload(unsigned long long payloadBytes)
{
    // 1000000000 bytes give 3096 after truncation.
    return static_cast<unsigned>(static_cast<double>(payloadBytes) * 0.000309651279221807 / 100);
}

std::wstring InstallBackgroundImage(int index)
{
    wchar_t name[64];
    swprintf(name, sizeof name / sizeof name[0], L"Image/InstallBk%d.png", index);
    return name;
}

}  // namespace qel
