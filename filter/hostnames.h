#pragma once

#include <string>
#include <string_view>

// Host names as the filter and the shields see them: lowercase ASCII in ACE form, compared by
// registrable domain (the public suffix plus one label).
namespace orv::core {

// Copy with A-Z mapped to a-z; every other byte unchanged.
std::string toLowerAscii(std::string_view text);

// Drops surrounding blanks and final dots, the brackets of an IPv6 literal, and lowercases.
std::string normalizeHost(std::string_view host);

// Host of a URL in its encoded form (ACE labels), normalised; empty when the text is no URL or
// has no host.
std::string hostOf(std::string_view url);

// True when the host is an IPv4 or IPv6 address literal (without brackets).
bool isIpAddress(std::string_view host);

// The public suffix plus one label (eTLD+1); the host itself when it has no dot, is an address
// or is a public suffix.
std::string registrableDomain(std::string_view host);

// False when the first-party host is empty, otherwise whether the registrable domains differ.
bool isThirdParty(std::string_view requestHost, std::string_view firstPartyHost);

// A domain as filter rules write it, lowercase and in ACE form: Unicode labels are converted
// (IDNA ToASCII), an entity's final ".*" is kept; empty when the conversion fails.
std::string toAceDomain(std::string_view domain);

namespace detail {
struct HostSuffixes;
// The host without its public suffix ("www.example" for www.example.co.uk), as a view into it;
// empty for addresses, hosts without a dot and public suffixes. The second form takes the
// registrable part already computed.
std::string_view entityOf(std::string_view normalizedHost);
std::string_view entityOf(std::string_view normalizedHost, std::string_view registrable);
// normalizeHost without the lower-casing, as a view into the text.
std::string_view trimHost(std::string_view host);
// The registrable part of an already normalised host, as a view into it; no allocation.
std::string_view registrableSuffix(std::string_view normalizedHost);
std::string_view registrableSuffix(std::string_view normalizedHost, const HostSuffixes &suffixes);
// hostOf without the URL parser, for the plain authorities that make up nearly every request;
// false when the text needs the full parser.
bool fastHostOf(std::string_view url, std::string &host);
// hostOf through the URL parser alone.
std::string parsedHostOf(std::string_view url);
} // namespace detail

} // namespace orv::core
