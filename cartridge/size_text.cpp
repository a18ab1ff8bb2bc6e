#include "cartridge/size_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

bool parseSizeText(const std::string& text, uint32_t* bytes) {
    std::string s;
    for (char c : text)
        s += char(tolower(static_cast<unsigned char>(c)));
    uint64_t unit = 1;
    const auto endsWith = [&](const char* suffix) {
        const std::string x = suffix;
        return s.size() > x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
    };
    if (endsWith("mbit")) {
        unit = 0x20000;
        s.resize(s.size() - 4);
    } else if (endsWith("m") && s.rfind("0x", 0) != 0) {
        unit = 1024 * 1024;
        s.pop_back();
    } else if (endsWith("k") && s.rfind("0x", 0) != 0) {
        unit = 1024;
        s.pop_back();
    }
    if (s.empty() || !(isdigit(static_cast<unsigned char>(s[0]))))
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(s.c_str(), &end, s.rfind("0x", 0) == 0 ? 16 : 10);
    if (errno || *end || v == 0)
        return false;
    const unsigned long long total = v * unit;
    if (total / unit != v || total > 0xFFFFFFFFull)
        return false;
    *bytes = uint32_t(total);
    return true;
}
