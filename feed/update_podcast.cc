/*
 * Builds the podcast feed and writes it into the job's folder. UpdatePodcast checks the folder,
 * takes the catalogue from CollectEpisodes, asks for a file's modification time only where its
 * stamp is not a date, and hands the result to FeedDocument, which renders the RSS text from a
 * FeedSource alone. The text goes to a uniquely named temporary file that is renamed over title +
 * ".xml", after temporaries left by an earlier killed write are removed. ToAddress and
 * DateFromStamp serve the document and are also tested on their own.
 */
#include "feed/update_podcast.h"

#include <array>

#include "log/log.h"
#include "platform/files.h"
#include "util/calendar.h"
#include "util/files.h"
#include "util/find_files.h"
#include "util/text.h"

namespace airtrove {
namespace {

// The value as UTF-8 element or attribute text: the characters XML reserves escaped, and those it
// cannot carry at all (control characters other than tab and line ends, U+FFFE, U+FFFF) replaced.
void AppendText(std::string& out, std::u16string_view value) {
  // Escapes into UTF-16 first and narrows once at the end. The apostrophe stays as is, since these
  // values go only into element text, never into an attribute.
  std::u16string text;
  text.reserve(value.size());
  for (char16_t c : value) {
    switch (c) {
      case u'&':
        text += u"&amp;";
        break;
      case u'<':
        text += u"&lt;";
        break;
      case u'>':
        text += u"&gt;";
        break;
      case u'"':
        text += u"&quot;";
        break;
      default:
        // Tab, LF and CR are the only controls below 0x20 that XML 1.0 allows; a lone surrogate
        // passes here untouched and is left to ToNarrow.
        bool control = c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
        text += control || c == 0xFFFE || c == 0xFFFF ? u'\uFFFD' : c;
    }
  }
  out += ToNarrow(text);
}

void AppendLine(std::string& out, std::string_view head, std::u16string_view value,
                std::string_view tail) {
  out += head;
  AppendText(out, value);
  out += tail;
  out += "\r\n";
}

void AppendLine(std::string& out, std::string_view head, std::string_view value,
                std::string_view tail) {
  // The byte overload appends the value verbatim, so callers pass only text that needs no
  // escaping: percent-encoded addresses, date texts and the namespace.
  out += head;
  out += value;
  out += tail;
  out += "\r\n";
}

// Removes what an earlier write of this feed left when it was killed: its temporary files
// (feed name, ".", the writer's id and count, ".tmp"). The job's run lock keeps any other writer
// of this feed away meanwhile.
void RemoveStaleTemporaryFiles(const Job& job, const std::u16string& feedFileName) {
  // The title may hold a folder part ("nowhere/Show"), so temporaries are looked for in the feed
  // name's own folder.
  NameParts parts = SplitName(feedFileName);
  const std::u16string prefix = std::u16string(parts.file) + u".";
  const std::string folder = job.DiskPathOf(parts.folder);
  // For the title "S*" the pattern "S*.xml.*.tmp" also finds "Show.xml.4242.0.tmp", but its first
  // seven characters, folded, are not "s*.xml.", so it is kept; folding lets "SHOW.xml.4243.7.tmp"
  // count for "Show.xml".
  for (const FoundFile& found : FindFiles(job.PathOf(feedFileName + u".*.tmp"))) {
    // The feed name taken literally: a title holding "*" must not reach another job's feed.
    if (found.isDirectory || FoldCase(found.name.substr(0, prefix.size())) != FoldCase(prefix)) {
      continue;
    }
    platform::DeleteFile(folder + found.diskName);
  }
}

// Precedence: the stamp's date at midnight, else the file's modification time with its time of
// day, else the feed's build time.
platform::CivilTime ItemDate(const FeedEpisode& episode, const platform::CivilTime& buildTime) {
  if (std::optional<platform::CivilTime> date = DateFromStamp(episode.record.dateStamp)) {
    return *date;
  }
  if (episode.modified) return UtcTime(*episode.modified);
  return buildTime;
}

}  // namespace

std::string ToAddress(std::string_view base, std::string_view pathBytes) {
  // The part SplitForFileUrl keeps goes in unencoded, ahead of the encoded rest; any byte outside
  // the set below, such as a space, becomes "%20".
  platform::FileUrlPath path = platform::SplitForFileUrl(pathBytes);
  return std::string(base) + path.kept + PercentEncode(path.encoded, [](unsigned char byte) {
           return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                  (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                  byte == '~' || byte == '/';
         });
}

std::string ToAddress(std::string_view base, std::u16string_view path) {
  return ToAddress(base, std::string_view(ToNarrow(path)));
}

std::string ToFileUrl(std::u16string_view path) { return ToAddress(kFileAddressBase, path); }

std::optional<platform::CivilTime> DateFromStamp(std::u16string_view dateStamp) {
  // A wrong length or any character outside ASCII '0'..'9' (full-width digits included) gives
  // nothing before any arithmetic.
  if (dateStamp.size() != 8) return std::nullopt;
  std::array<int, 8> digits{};
  for (size_t i = 0; i < 8; ++i) {
    if (dateStamp[i] < u'0' || dateStamp[i] > u'9') return std::nullopt;
    digits[i] = dateStamp[i] - u'0';
  }
  int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  int month = digits[4] * 10 + digits[5];
  int day = digits[6] * 10 + digits[7];
  // Four digits cannot exceed 9999, so only the lower year bound needs a check.
  if (year < 1601) return std::nullopt;
  // Month and day are left to CivilDate; the tests expect stamps such as 20070230 or 20071301 to
  // give nothing.
  return CivilDate(year, month, day);
}

std::string FeedDocument(const FeedSource& source, std::string_view addressBase) {
  std::string buildDate = FeedDateText(source.buildTime);
  std::string out;
  const std::string folder = ToNarrow(source.folder);
  size_t itemBytes = 400 + 2 * addressBase.size() + 3 * folder.size();
  out.reserve(1024 + source.episodes.size() * itemBytes);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  AppendLine(out, "<rss version=\"2.0\" xmlns:itunes=\"", kItunesNamespace, "\">");
  out += "<channel>\r\n";
  AppendLine(out, "<title>", source.title, "</title>");
  AppendLine(out, "<link>", ToAddress(addressBase, source.title + u".xml"), "</link>");
  AppendLine(out, "<description>", source.title, ", rebroadcast</description>");
  AppendLine(out, "<itunes:author>", source.webpage, "</itunes:author>");
  out += "<language>en-gb</language>\r\n";
  AppendLine(out, "<copyright>(C) ", source.webpage, "</copyright>");
  out += "<ttl>720</ttl>\r\n";
  AppendLine(out, "<pubDate>", buildDate, "</pubDate>");
  AppendLine(out, "<lastBuildDate>", buildDate, "</lastBuildDate>");
  AppendLine(out, "<itunes:keywords>", source.title, "</itunes:keywords>");
  for (const FeedEpisode& episode : source.episodes) {
    // Percent-encoding leaves only characters that XML takes as they are.
    std::string url = ToAddress(addressBase, folder + "/" + episode.record.diskName);
    out += "<item>\r\n";
    AppendLine(out, "  <title>", episode.record.fileName, "</title>");
    AppendLine(out, "  <description>", episode.record.fileName, "</description>");
    AppendLine(out, "  <pubDate>", FeedDateText(ItemDate(episode, source.buildTime)), "</pubDate>");
    AppendLine(out, "  <guid isPermaLink=\"true\">", url, "</guid>");
    std::optional<EpisodeKind> kind = EpisodeKindOf(episode.record.fileName);
    // A name that is no episode kind falls back to the first kind's type, audio/mpeg.
    std::string_view type = kind ? kind->mediaType : kEpisodeKinds[0].mediaType;
    AppendLine(out, "  <enclosure url=\"", url,
               "\" length=\"" + std::to_string(episode.record.size) + "\" type=\"" +
                   std::string(type) + "\"/>");
    out += "</item>\r\n";
  }
  out += "</channel>\r\n</rss>\r\n";
  return out;
}

Outcome UpdatePodcast(Job& job, const RunContext&) {
  LogText(u"Preparing podcast...");
  if (std::u16string error = FolderError(job); !error.empty()) return Failure(error);

  const JobSettings& settings = job.settings;
  FeedSource source{settings.title, settings.webpage, job.folder, platform::UtcNow(), {}};
  for (EpisodeRecord& record : CollectEpisodes(job)) {
    FeedEpisode episode;
    // Only files whose stamp is not a date are asked for their time, so a well-stamped catalogue
    // needs no query beyond the listing.
    if (!DateFromStamp(record.dateStamp)) {
      episode.modified = platform::ModificationTime(job.DiskPathOf(record.diskName));
    }
    episode.record = std::move(record);
    source.episodes.push_back(std::move(episode));
  }
  std::string document = FeedDocument(source, kFileAddressBase);

  std::u16string feedFileName = settings.title + u".xml";
  std::string feedPath = job.DiskPathOf(feedFileName);
  // Runs before the new temporary is created, so it cannot remove the file this run writes.
  RemoveStaleTemporaryFiles(job, feedFileName);
  platform::NewFile file;
  // Each step runs only if the one before succeeded; the old feed is untouched until the complete
  // new file takes its name.
  bool written = file.CreateUnique(feedPath) && file.Write(document) && file.Close() &&
                 platform::RenameFile(file.path(), feedPath);
  if (!written) {
    // Read first, because DeleteFile could change the last error; the path is empty when
    // CreateUnique failed, leaving nothing to delete.
    int reason = platform::LastError();
    if (!file.path().empty()) platform::DeleteFile(file.path());
    return Failure(u"* Failed to write " + feedFileName + u": " +
                   ToWide(platform::ErrorMessage(reason)));
  }
  LogText(std::u16string(kSeparator) + u"Updated podcast " + feedFileName);
  return Outcome::Done();
}

}  // namespace airtrove
