/*
 * Decides whether an address or a URL host lies inside the local machine or network. IsInwardHost
 * first normalizes the host text: letter case, brackets, zone and a final dot. It then tries an
 * IPv6 address, a numeric IPv4 spelling and the localhost names in turn. Only with lookUp does it
 * resolve the name, judging every result through AddressText and IsInwardAddress. IsInwardAddress
 * accepts strict numeric text only and reduces IPv4 and IPv4-mapped IPv6 to one range check,
 * IsInwardV4.
 */
#include "inet/addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace {

bool IsInwardV4(std::uint32_t a) {
  const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
         in(0x64400000, 10) || in(0xA9FE0000, 16) || in(0x00000000, 8);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether text is made only of what an IPv4 number in one of its old
// spellings is made of; inet_aton stops at a blank and takes what came
// before, which a host name must not pass for.
bool LooksNumeric(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == 'x' || c == '.';
  });
}

bool AnyResolvedInward(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  // Frees the result list on every return below, the early true included.
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (IsInwardAddress(AddressText(a->ai_addr))) return true;
  }
  return false;
}

}  // namespace

bool IsInwardAddress(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return IsInwardV4(ntohl(v4.s_addr));
  std::array<std::uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return false;
  const std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), v6.begin())) {
    return IsInwardV4(std::uint32_t{v6[12]} << 24 | std::uint32_t{v6[13]} << 16 | std::uint32_t{v6[14]} << 8 |
                      v6[15]);
  }
  bool zeroUpTo15 = true;
  for (std::size_t i = 0; i < 15; ++i) zeroUpTo15 = zeroUpTo15 && v6[i] == 0;
  if (zeroUpTo15 && (v6[15] == 0 || v6[15] == 1)) return true;  // :: and ::1
  // fc00::/7 keeps the first byte's top seven bits. fe80::/10 needs a first byte of 0xFE and the
  // top two bits of the second byte equal to 10, as for fe80 through febf.
  return (v6[0] & 0xFE) == 0xFC || (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80);
}

bool IsInwardHost(std::string_view host, bool lookUp) {
  std::string name = Lower(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name.find(':') != std::string::npos) {
    // IPv6; a zone after "%" ("%25eth0" in a URL) names an interface, not the address.
    return IsInwardAddress(name.substr(0, name.find('%')));
  }
  if (name.ends_with('.')) name.pop_back();
  in_addr v4{};
  // Lowering first lets "0X7F000001" pass LooksNumeric. inet_aton then takes the short, octal and
  // hex forms, reading "0x7f000001" as 127.0.0.1.
  if (LooksNumeric(name) && inet_aton(name.c_str(), &v4) != 0) return IsInwardV4(ntohl(v4.s_addr));
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  return lookUp && !name.empty() && AnyResolvedInward(name);
}

std::string AddressText(const struct sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = nullptr;
  if (address->sa_family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  if (address->sa_family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (!bytes || !inet_ntop(address->sa_family, bytes, text, sizeof text)) return {};
  return text;
}
