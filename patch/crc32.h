// CRC-32 with the zlib polynomial (reflected 0xEDB88320), starting value 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace patch {

// A null buffer or a length of 0 gives 0.
std::uint32_t crc32(const void* data, std::size_t length);
std::uint32_t crc32(const std::string& bytes);
std::uint32_t crc32(const std::vector<unsigned char>& bytes);

}  // namespace patch
