// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one error the Parquet code raises: its text is a sentence fit to show the user.

#include <stdexcept>
#include <string>

namespace quorvancore::parquet {

class ParquetError : public std::runtime_error {
public:
    explicit ParquetError(const std::string& sentence) : std::runtime_error(sentence) {}
};

// A read stopped through its ReadProgress.
class ReadCancelled : public std::runtime_error {
public:
    ReadCancelled() : std::runtime_error("cancelled") {}
};

// Within the reader: a chunk asked to be read as DICT_ROWS holds a page without a dictionary.
struct NotPlaced {};

// A file that breaks the format: the sentence says what is wrong with it.
[[noreturn]] inline void bad_file(const std::string& why) {
    throw ParquetError("The Parquet file is damaged: " + why);
}

} // namespace quorvancore::parquet
