#pragma once

// What the fuzzer's modes share: the figures they count, the random numbers of a case (made
// from the seed and the case number alone, so any case can be made again) and the mode runners.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace fuzz {

struct Figures {
    long cases = 0;
    long outside = 0;
    long succeeded = 0;
    long findings = 0;
};

using Random = std::mt19937_64;

inline Random CaseRandom(uint64_t seed, long number)
{
    std::seed_seq sequence{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32), static_cast<uint32_t>(number)};
    return Random(sequence);
}

inline uint64_t Below(Random& random, uint64_t bound) { return bound == 0 ? 0 : random() % bound; }

// A value at an edge of the integer types, or just below, at or just above the true value.
uint64_t Extreme(Random& random, uint64_t around);

// The bytes of the files of a folder whose names match a pattern ("*.zip"), in name order.
std::vector<std::string> ReadFilesMatching(const std::wstring& folder, const wchar_t* pattern);

// The CRC-32 of zip and 7z (and of PNG's chunks).
uint32_t Crc32(const char* data, size_t size);

// The case being run, for the crash report.
void SetCase(long number);

// Damaged copies of the skin packages BASES_DIR\*.zip (zip structure, layout XML, images)
// through the toolkit's package reader, layout builder and painting. Returns 0, or 2 when the
// bases are unusable, or 4 when the guarded heap asks for a restart.
int RunSkins(uint64_t seed, long first, long count, const std::wstring& basesDir, Figures& figures);

}  // namespace fuzz
