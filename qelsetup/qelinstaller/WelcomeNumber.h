#pragma once

#include <string>

namespace qel {

// The address of the maker's server that answers with the number (WelcomeQueryAddress.cpp).
extern const char kWelcomeQueryAddress[];

// The user's ordinal from the maker's server; 0 when there is none or the request failed.
// Blocks for the length of the request: call it on a worker thread.
int QueryWelcomeNumber();
// The same, from the given address (narrow text in the thread's ANSI code page).
int QueryWelcomeNumberFrom(const char* address);

// The characters the completion view shows in one box each ("%d": a minus sign gets its own).
std::wstring WelcomeNumberCharacters(int number);

}  // namespace qel
