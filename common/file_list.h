// Reading the file list that arcsplit writes and arcmerge takes: records of
// four whitespace-separated tokens, a name (spaces written as "~") and three
// unsigned decimal numbers. Line structure carries no meaning, so blank lines,
// CR LF line ends and a missing final line feed all read the same.
#pragma once

#include <string>
#include <vector>

#include "archive_format.h"

// Parses `text` into entries with offset and length 0. Returns false with a
// description of the first fault in `error` (the record's number counted from
// 1) when a number is not a decimal from 0 to 4294967295, the text ends inside
// a record, or a name holds a NUL byte; `entries` then holds the records before
// the faulty one.
bool parseFileList(const std::string& text, std::vector<FileDef>& entries, std::string& error);

// Reads a whole file in text mode. False when it cannot be opened or read.
bool readTextFile(const std::string& path, std::string& text);
