/*
 * Command-line entry that writes the fixtures into the folder given as its one argument; wrong
 * usage exits with 2, an exception with 1.
 */
#include "tools/tokenizer-fixtures/TokenizerFixtureWriter.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: pellora-tokenizer-fixtures <output folder>\n";
        return 2;
    }
    try {
        pellora::fixtures::writeTokenizerFixtures(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "pellora-tokenizer-fixtures: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
