#pragma once

#include <string>

// The simulated progress of an interactive install: the bar climbs by a step on every tick and
// waits below its maximum until the worker reports.
namespace qel {

constexpr unsigned kProgressTimerId = 1990;
constexpr unsigned kProgressTimerMs = 300;
constexpr unsigned kBackgroundTimerId = 1989;
constexpr int kProgressStep = 2;
constexpr int kBackgroundCount = 3;

// The value after one tick: value + step while that stays below the maximum, else unchanged.
int NextProgressValue(int value, int maximum);

// "安装中...  (N％)"
std::wstring FormatProgressLabel(int value);

// The expected length of the install, published to the scripts, from the payload size.
unsigned ProgressElapseForPayload(unsigned long long payloadBytes);

// The install view's background for a background index: "Image/InstallBk<N>.png".
std::wstring InstallBackgroundImage(int index);

}  // namespace qel
