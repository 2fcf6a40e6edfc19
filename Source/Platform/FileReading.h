#pragma once

#include <cstddef>
#include <optional>
#include <string>

/** Reading small files whose path anyone may have chosen or replaced. Any thread. */
namespace FileReading
{
constexpr size_t largestSmallFile = 1024 * 1024;

/** Reads a regular file whole through one descriptor, opened without blocking: a FIFO, a
    device, a socket or a folder at the path is never waited on.
    @returns the bytes; nullopt when the path is missing, is no regular file, cannot be read
             or holds more than maxBytes
*/
std::optional<std::string> readRegularFile (const std::string& path, size_t maxBytes = largestSmallFile);
} // namespace FileReading
