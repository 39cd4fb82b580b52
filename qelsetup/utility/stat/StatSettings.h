#pragma once

namespace qel {

// The host the statistics library sends its reports to (a build setting).
extern const wchar_t kStatDispatchHost[];
// The application id the statistics library is given (a build setting).
extern const int kStatAppId;
// The folder of the statistics data file under the local application data folder (a build setting).
extern const wchar_t kStatDataFolder[];

}  // namespace qel
