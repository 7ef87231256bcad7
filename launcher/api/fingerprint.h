// launcher.fingerprint and launcher.os_id: up to seven 32-bit numbers that identify the
// machine, read afresh on every call (nothing is kept).
//
//   svsn  the root file system's id                  sdt0/sdt1  low/high half of the
//   svsz  (H << 16) ^ L of the root file system's               system folder's birth time
//         size in bytes, H and L its 32-bit halves              as a Windows file time
//   guid, cpns, cpid  CRC-32 of the machine id, the processor name and the processor
//         identifier, each taken as UTF-16LE with its terminating NUL; a text of more than
//         256 such bytes is left out
//
// Keys always come in the order svsn, sdt0, sdt1, svsz, guid, cpns, cpid; a key whose source
// cannot be read is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pageapi/js_literal.h"

struct FingerprintEntry {
    const char* key;
    std::uint32_t value;

    bool operator==(const FingerprintEntry& other) const;
};

using Fingerprint = std::vector<FingerprintEntry>;

Fingerprint gather_fingerprint();

std::uint32_t fold_disk_size(std::uint64_t total_bytes);
std::optional<std::uint32_t> string_value_crc(const std::string& utf8);

// {"key":value,...,} with the comma after the last pair; "{}" when empty.
std::wstring fingerprint_text(const Fingerprint& fingerprint);
// The "svsn" value in decimal, "0" when absent.
std::wstring os_id_text(const Fingerprint& fingerprint);

// The top-level functions launcher.fingerprint and launcher.os_id, a part of BrowserAPI_Impl
// (browser_api.h). UI thread.
struct FingerprintFunctions {
    JsLiteral fingerprint();  // fingerprint_text of a fresh gather_fingerprint
    std::wstring os_id();     // os_id_text of a fresh gather_fingerprint

protected:
    FingerprintFunctions() = default;
};
