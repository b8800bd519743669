// Writes the seed corpus of fuzz_frame: one packed frame of every kind, as a
// peer would broadcast it. Usage: make_frame_corpus DIRECTORY

#include "wire/Frame.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string magic(corvella::kMagicWord);
    std::string longLine = magic + "|M|4294|ALPHA||";
    while (longLine.size() < 1170)
        longLine += "a long line | with bars ";
    longLine.resize(1170);

    const std::vector<std::pair<std::string, std::string>> frames = {
        {"m_public", magic + "|M|0|ALPHA||hello"},
        {"m_private", magic + "|M|41|ALPHA| BRAVO CHARLIE |meet at 10|or 11"},
        {"m_hex_number", magic + "|M| -$7F|ALPHA||hex"},
        {"m_longest", longLine},
        {"s_presence", magic + "|S|ALPHA"},
        {"x_leaving", magic + "|X|ALPHA"},
        {"c_test", magic + "|C|TEST|||"},
        {"c_restore", magic + "|C|RESTORE|||"},
        {"foreign", "quelmarid|S|ALPHA"},
    };
    for (const auto &[name, text] : frames) {
        std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
        out << corvella::SeptetPack(text);
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
