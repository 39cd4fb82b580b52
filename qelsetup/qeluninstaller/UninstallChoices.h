#pragma once

namespace qel {

// The user's choices that the uninstall script reads as flags: the six reasons and removing the
// search data. Each flag is also the name of the window's option that sets it.
constexpr const char* kUninstallChoiceFlags[] = {"Vote1Chk", "Vote2Chk", "Vote3Chk", "Vote4Chk",
                                                 "Vote5Chk", "Vote6Chk", "ClearUserData"};

}  // namespace qel
