// A feed as the server hands it out: the feed file the job wrote, with the addresses of its
// episodes turned from file:// into http:// addresses on the server and each item given its
// duration; every other byte as on disk.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace airtrove {

/// True when document begins as a feed that Airtrove writes: "<?xml", then an "<rss" element
/// before the first "<channel>". Only files that pass are served as feeds.
bool LooksLikeFeed(std::string_view document);

/// One file:// address in a feed that names an episode of the served folder.
struct EpisodeAddress {
  size_t offset = 0;  // where the address starts in the document ("file://...")
  size_t length = 0;
  std::string name;  // the episode's file name, decoded
};

/// Whether a folder path (decoded from an address, absolute) is the served folder.
using IsServedFolder = std::function<bool(const std::string& folder)>;

/// The file:// addresses in document that name an episode of the served folder, in document
/// order. An address runs from "file://" to the first quote, "<", ">" or white space; it names an
/// episode when it percent-decodes (every "%" with two hexadecimal digits) to a path on this
/// machine (an empty host or "localhost") whose folder part isServedFolder accepts and whose file
/// name ends as an episode's (EpisodeKindOf: ".mp3", ".m4a") and is one a request can ask for
/// (IsRequestableName).
/// The channel's link ("file://TITLE.xml", no folder) names none.
std::vector<EpisodeAddress> FindEpisodeAddresses(std::string_view document,
                                                 const IsServedFolder& isServedFolder);

/// The seconds of audio of the episode file of that name, or nothing when unknown.
using EpisodeSeconds = std::function<std::optional<double>(const std::string& name)>;

/// document with every address of addresses (from FindEpisodeAddresses on the same document)
/// replaced by base and the bytes of the episode's name percent-encoded as the feed writer encodes
/// paths (base is "http://HOST:PORT/"): ParseRequestPath gives the name back. And in each item
/// whose enclosure is one of them and whose duration secondsOf knows, an
/// "<itunes:duration>H:MM:SS</itunes:duration>" line inserted before the line of "</item>",
/// indented as the enclosure's line and ended as the line before it. An item that has an
/// itunes:duration already keeps it. An item's title that names an episode file of a real day
/// ("Programme.[20261212].showrm.mp3", or ".m4a") becomes the programme and the day, as a podcast
/// app shows it ("Programme, 12 December 2026"). Everything else stays byte for byte.
std::string ServedFeed(std::string_view document, const std::vector<EpisodeAddress>& addresses,
                       std::string_view base, const EpisodeSeconds& secondsOf);

}  // namespace airtrove
