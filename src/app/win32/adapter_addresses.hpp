#pragma once
// The GetAdaptersAddresses call both adapter lists read, and the UTF-8 of its wide texts.

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace orvane::app {

// The IPv4 adapters without anycast, multicast and DNS server entries, fetched with
// call_with_growing_buffer: the buffer the IP_ADAPTER_ADDRESSES chain starts in, or the error of
// the last call.
std::expected<std::vector<std::uint64_t>, std::error_code> ipv4_adapter_addresses();

// UTF-8 of a NUL-terminated wide text, malformed parts replaced; empty for null or empty text.
std::string to_utf8_replacing(const wchar_t* wide);

}  // namespace orvane::app
