#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A zip made in memory, for skin-package fixtures of the toolkit's tests and the fuzzer:
// stored or deflated entries, in the order added, with their CRC-32 and sizes right.
namespace qeltest {

class CZipMaker
{
public:
    void Add(const std::string& name, const std::string& data, bool deflate);
    std::vector<uint8_t> Finish() const;

private:
    struct Item {
        std::string name;
        std::string data;
        bool deflate;
    };
    std::vector<Item> m_items;
};

}  // namespace qeltest
