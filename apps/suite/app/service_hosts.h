// Addresses of the maker's web services. All lie under the reserved example domain; the
// catalogue endpoint's base address can be changed by the setting "Services/Catalog".
#pragma once

namespace SuiteHosts {

// Base address (scheme, host, port) of the catalogue endpoint; its path and query are added.
inline constexpr char kCatalogBase[] = "https://catalog.example.com";
// The maker's web site, the base of the built-in links and help entries.
inline constexpr char kSite[] = "https://www.example.com";
// Addresses of the online products of the built-in catalogue.
inline constexpr char kMeeting[] = "https://meet.example.com";
inline constexpr char kCloud[] = "https://cloud.example.com";

} // namespace SuiteHosts
