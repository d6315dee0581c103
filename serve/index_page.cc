/*
 * Builds the index page as one HTML string from IndexEntry records, and reads those records'
 * episodes out of served feed XML by plain substring search rather than an XML parser.
 * PageEpisodes finds each item, pulls the enclosure's attributes and a few child elements, decodes
 * them with XmlText and converts dates and durations. IndexPage then writes the fixed head and one
 * section per feed: LastRunBox, the feed link, and EpisodeList, which renders each episode through
 * EpisodeItem.
 */
#include "serve/index_page.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "util/calendar.h"
#include "util/text.h"

namespace airtrove {
namespace {

// Indexed with dayOfWeek % 7 in DayText, so a dayOfWeek of 0 reads as Sunday.
constexpr std::array<std::string_view, 7> kDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
// Indexed with (month + 11) % 12, which maps months 1 to 12 onto 0 to 11: month 1 gives January,
// and month 12 gives 23 % 12 = 11, December.
constexpr std::array<std::string_view, 12> kMonths{"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};

// The episodes in view before the rest are folded away.
constexpr size_t kEpisodesInView = 10;

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by range. U+00E9 gives 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9. Its only caller passes ReferencedCharacter's results, which stay at or below
// U+10FFFF.
void AppendUtf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character a numeric reference's digits ("38", "x26") name; U+FFFD for none.
char32_t ReferencedCharacter(std::string_view digits) {
  bool hex = !digits.empty() && (digits.front() == 'x' || digits.front() == 'X');
  if (hex) digits.remove_prefix(1);
  // At most 8 digits keeps value inside 32 bits: eight hex digits top out at 0xFFFFFFFF, and eight
  // decimal digits at 99,999,999.
  if (digits.empty() || digits.size() > 8) return U'\uFFFD';
  uint32_t value = 0;
  for (char c : digits) {
    int digit =
        hex ? HexValue(static_cast<unsigned char>(c)) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return U'\uFFFD';
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
  }
  // Zero, anything past U+10FFFF, and UTF-16 surrogate halves name no character.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return U'\uFFFD';
  return static_cast<char32_t>(value);
}

// The content of the first element named tag in xml ("title": between "<title>" and
// "</title>"); nothing when there is none.
std::optional<std::string_view> ElementText(std::string_view xml, std::string_view tag) {
  // Only the exact start tag, without attributes, matches. The content comes back undecoded, for
  // XmlText.
  std::string open = "<" + std::string(tag) + ">";
  size_t start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  size_t end = xml.find("</" + std::string(tag) + ">", start);
  if (end == std::string_view::npos) return std::nullopt;
  return xml.substr(start, end - start);
}

// The value of a double-quoted attribute in the text of a start tag.
std::optional<std::string_view> AttributeValue(std::string_view tag, std::string_view name) {
  // The leading space and the opening quote are part of the search. Only a double-quoted value is
  // found, and a longer name that ends in this one ("xurl") is not taken for it.
  std::string start = " " + std::string(name) + "=\"";
  size_t at = tag.find(start);
  if (at == std::string_view::npos) return std::nullopt;
  at += start.size();
  size_t end = tag.find('"', at);
  if (end == std::string_view::npos) return std::nullopt;
  return tag.substr(at, end - at);
}

// The moment of a pubDate as the feed writer writes it ("Sat, 13 Jan 2007 00:00:00 +0000"), or
// as HTTP does ("... GMT").
std::optional<int64_t> PublishedSeconds(std::string_view date) {
  constexpr std::string_view kUtc = " +0000";
  if (date.ends_with(kUtc)) {
    // ParseHttpDate reads the GMT form, so a zero offset is rewritten into it: "... 00:00:00
    // +0000" becomes "... 00:00:00 GMT". Any other form is passed on unchanged.
    return ParseHttpDate(std::string(date.substr(0, date.size() - kUtc.size())) + " GMT");
  }
  return ParseHttpDate(date);
}

// The seconds of an itunes:duration: "H:MM:SS", "M:SS" or seconds.
std::optional<int64_t> DurationSeconds(std::string_view text) {
  int64_t seconds = 0;
  int parts = 0;
  // Each colon-separated part multiplies the running total by 60: "1:02:03" gives 1, then 62, then
  // 3723. start passes the size only after the last part, and a fourth part returns nothing.
  for (size_t start = 0; start <= text.size(); ++parts) {
    size_t end = std::min(text.find(':', start), text.size());
    std::optional<uint64_t> value = DecimalValue(text.substr(start, end - start), 9);
    if (!value || parts == 3) return std::nullopt;
    seconds = seconds * 60 + static_cast<int64_t>(*value);
    start = end + 1;
  }
  return seconds;
}

// The day an episode was published: "Wednesday 4 March 2026", or only "Wednesday" when its
// title says the date already (as the titles of the job's episodes do).
std::string DayText(const platform::CivilTime& day, std::string_view title) {
  std::string date = std::to_string(day.day) + " " + std::string(kMonths[(day.month + 11) % 12]) +
                     " " + std::to_string(day.year);
  std::string weekday(kDays[day.dayOfWeek % 7]);
  // The date is searched for in the raw title, so an item titled "News 4 March 2026" and published
  // that day shows only "Wednesday".
  return title.find(date) == std::string_view::npos ? weekday + " " + date : weekday;
}

std::string SizeText(uint64_t bytes) {
  char text[32];
  // Below a million bytes the size is rounded up to whole kilobytes: 1 byte gives "1 KB" and
  // 999,999 gives "1000 KB". From a million up it shows megabytes with one decimal, 12,345,678
  // giving "12.3 MB".
  if (bytes < 1000 * 1000) {
    std::snprintf(text, sizeof text, "%llu KB",
                  static_cast<unsigned long long>((bytes + 999) / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

// How the last run ended, in the words of the page: the class of its box and its heading.
struct RunWords {
  Outcome::Kind kind;
  std::string_view className;
  std::string_view heading;
};
constexpr std::array<RunWords, 4> kRunWords{{
    {Outcome::Kind::done, "done", "The last run made a new episode"},
    {Outcome::Kind::repeat, "repeat", "The last run made no new episode"},
    {Outcome::Kind::failed, "failed", "The last run failed"},
    {Outcome::Kind::aborted, "aborted", "The last run was stopped"},
}};

std::string LastRunBox(const LastRun& run) {
  // Falls back to the first entry when run.kind matches none of the four; a matching entry
  // replaces it.
  const RunWords* words = &kRunWords[0];
  for (const RunWords& entry : kRunWords) {
    if (entry.kind == run.kind) words = &entry;
  }
  const platform::CivilTime& t = run.ended;
  // The sign is printed apart from the magnitude, so a negative offset splits cleanly: -90 minutes
  // gives "-01:30".
  int offset = run.offsetMinutes < 0 ? -run.offsetMinutes : run.offsetMinutes;
  char machine[40], human[64];
  // The machine form fills the datetime attribute, as in 2026-03-04T09:05:00+01:00. The human form
  // drops the seconds and the offset: "4 March 2026, 09:05".
  std::snprintf(machine, sizeof machine, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year,
                t.month, t.day, t.hour, t.minute, t.second, run.offsetMinutes < 0 ? '-' : '+',
                offset / 60, offset % 60);
  std::snprintf(human, sizeof human, "%d %s %d, %02d:%02d", t.day,
                std::string(kMonths[(t.month + 11) % 12]).c_str(), t.year, t.hour, t.minute);
  std::string box = "<p class=\"run " + std::string(words->className) + "\"><strong>" +
                    std::string(words->heading) + "</strong> (<time datetime=\"" + machine + "\">" +
                    human + "</time>)";
  // A new episode is in the list below; the other endings say why in the log's words.
  if (run.kind != Outcome::Kind::done && !run.line.empty()) {
    box += ": <samp>" + HtmlEscape(run.line) + "</samp>";
  }
  return box + "</p>\n";
}

std::string EpisodeItem(const PageEpisode& episode) {
  // The title is escaped once and reused in the heading, the aria-label and the fallback link.
  // DayText gets the unescaped title, so its date search sees the plain text.
  std::string title = HtmlEscape(episode.title);
  std::string address = HtmlEscape(episode.address);
  std::string item = "<li>\n<h3>" + title + "</h3>\n<p class=\"meta\">";
  std::vector<std::string> facts;
  // The day shown is the UTC calendar day of the pubDate.
  if (episode.published) facts.push_back(DayText(UtcTime(*episode.published), episode.title));
  if (episode.seconds) facts.push_back(ListeningTime(*episode.seconds));
  std::string download = "<a href=\"" + address + "\" download>Download</a>";
  if (episode.bytes) download += " (" + SizeText(*episode.bytes) + ")";
  facts.push_back(download);
  // A missing day or length is left out of the line, and the download link always closes it. The
  // facts are joined by a middle dot.
  for (size_t i = 0; i < facts.size(); ++i) item += (i == 0 ? "" : " · ") + facts[i];
  return item + "</p>\n<audio controls preload=\"none\" src=\"" + address + "\" aria-label=\"" +
         title + "\"><a href=\"" + address + "\">" + title + "</a></audio>\n</li>\n";
}

std::string EpisodeList(const std::vector<PageEpisode>& episodes) {
  if (episodes.empty()) return "<p>No episode yet.</p>\n";
  std::string list = "<ol>\n";
  // With 13 episodes, the first 10 go in the list and the other 3 sit behind a summary reading "3
  // earlier episodes".
  size_t inView = std::min(episodes.size(), kEpisodesInView);
  for (size_t i = 0; i < inView; ++i) list += EpisodeItem(episodes[i]);
  list += "</ol>\n";
  if (inView == episodes.size()) return list;
  size_t more = episodes.size() - inView;
  list += "<details>\n<summary>" + std::to_string(more) +
          (more == 1 ? " earlier episode" : " earlier episodes") + "</summary>\n<ol>\n";
  for (size_t i = inView; i < episodes.size(); ++i) list += EpisodeItem(episodes[i]);
  return list + "</ol>\n</details>\n";
}

constexpr std::string_view kHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"color-scheme\" content=\"light dark\">\n"
    "<title>Podcasts - Airtrove</title>\n"
    "<style>\n"
    "body{font-family:system-ui,sans-serif;max-width:42em;margin:0 auto;padding:0 1em 2em;"
    "line-height:1.45}\n"
    "section{margin:2.5em 0}\n"
    "h2{margin:0 0 .4em;border-bottom:1px solid #8886}\n"
    "h3{font-size:1em;margin:0}\n"
    "ol{list-style:none;padding:0;margin:0}\n"
    "li{margin:1.2em 0}\n"
    "audio{display:block;width:100%;margin:.3em 0}\n"
    ".meta{margin:0;font-size:.9em}\n"
    ".feed a{word-break:break-all}\n"
    ".run{padding:.4em .7em;border-left:.3em solid #2a2;background:#2a22}\n"
    ".run.repeat{border-color:#888;background:#8882}\n"
    ".run.failed,.run.aborted{border-color:#d33;background:#d332}\n"
    "samp{white-space:pre-line;overflow-wrap:anywhere}\n"
    "summary{cursor:pointer}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<h1>Podcasts</h1>\n";

}  // namespace

std::string HtmlEscape(std::string_view text) {
  // Works on UTF-16 units from ToWide and converts back with ToNarrow. Each of the five markup
  // characters becomes a reference.
  std::u16string escaped;
  for (char16_t c : ToWide(text)) {
    switch (c) {
      case u'&':
        escaped += u"&amp;";
        break;
      case u'<':
        escaped += u"&lt;";
        break;
      case u'>':
        escaped += u"&gt;";
        break;
      case u'"':
        escaped += u"&quot;";
        break;
      case u'\'':
        escaped += u"&#39;";
        break;
      default:
        // C0 control characters other than tab, LF and CR, and DEL, become U+FFFD.
        bool control = (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0x7F;
        escaped += control ? u'\uFFFD' : c;
    }
  }
  return ToNarrow(escaped);
}

std::string XmlText(std::string_view xml) {
  constexpr std::string_view kCdataStart = "<![CDATA[", kCdataEnd = "]]>";
  // Only a value that is one whole CDATA section is unwrapped, and its content is returned with no
  // entity decoding. The size check keeps the length subtraction from wrapping.
  if (xml.starts_with(kCdataStart) && xml.ends_with(kCdataEnd) &&
      xml.size() >= kCdataStart.size() + kCdataEnd.size()) {
    return std::string(
        xml.substr(kCdataStart.size(), xml.size() - kCdataStart.size() - kCdataEnd.size()));
  }
  static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed{
      {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
  std::string text;
  size_t at = 0;
  // Copies the text between ampersands, with at marking the first byte not yet copied. For
  // example, "a &amp; b &#x26; &copy;" gives "a & b & &copy;".
  for (size_t amp = xml.find('&'); amp != std::string_view::npos; amp = xml.find('&', at)) {
    text.append(xml.substr(at, amp - at));
    at = amp + 1;
    size_t semicolon = xml.find(';', amp);
    // No ';' within 12 bytes means no reference: the '&' is kept and scanning resumes right after
    // it, so the rest is copied as text.
    if (semicolon == std::string_view::npos || semicolon - amp > 12) {
      text += '&';
      continue;
    }
    std::string_view name = xml.substr(amp + 1, semicolon - amp - 1);
    if (name.starts_with('#')) {
      // A numeric reference is always consumed; one that names no character becomes U+FFFD.
      AppendUtf8(text, ReferencedCharacter(name.substr(1)));
      at = semicolon + 1;
      continue;
    }
    auto named = std::find_if(kNamed.begin(), kNamed.end(),
                              [&](const auto& entry) { return entry.first == name; });
    // An unknown name, such as copy, is left in the text as written.
    if (named == kNamed.end()) {
      text += '&';
      continue;
    }
    text += named->second;
    at = semicolon + 1;
  }
  text.append(xml.substr(at));
  return text;
}

std::vector<PageEpisode> PageEpisodes(std::string_view servedFeed,
                                      const IsServedAddress& isServed) {
  std::vector<PageEpisode> episodes;
  constexpr std::string_view kItem = "<item>", kItemEnd = "</item>";
  // Items are found by the literal "<item>", so an item start tag with attributes is skipped. An
  // item without a closing tag ends the scan.
  for (size_t item = servedFeed.find(kItem); item != std::string_view::npos;
       item = servedFeed.find(kItem, item + kItem.size())) {
    size_t end = servedFeed.find(kItemEnd, item);
    if (end == std::string_view::npos) break;
    std::string_view body = servedFeed.substr(item, end - item);
    size_t enclosure = body.find("<enclosure ");
    if (enclosure == std::string_view::npos) continue;
    // Without a '>', the npos from find makes the length huge, and the tag runs to the end of the
    // item.
    std::string_view tag = body.substr(enclosure, body.find('>', enclosure) - enclosure);
    std::optional<std::string_view> url = AttributeValue(tag, "url");
    if (!url) continue;
    PageEpisode episode;
    episode.address = XmlText(*url);
    // An item whose decoded address the server would not hand out is dropped before any other
    // field is read.
    if (!isServed(episode.address)) continue;
    if (std::optional<std::string_view> title = ElementText(body, "title")) {
      episode.title = XmlText(*title);
    }
    // An absent title, or one that is empty after decoding, shows as "Untitled episode".
    if (episode.title.empty()) episode.title = "Untitled episode";
    if (std::optional<std::string_view> date = ElementText(body, "pubDate")) {
      episode.published = PublishedSeconds(XmlText(*date));
    }
    if (std::optional<std::string_view> length = ElementText(body, "itunes:duration")) {
      episode.seconds = DurationSeconds(XmlText(*length));
    }
    if (std::optional<std::string_view> length = AttributeValue(tag, "length")) {
      episode.bytes = DecimalValue(*length, 19);
    }
    episodes.push_back(std::move(episode));
  }
  std::stable_sort(
      episodes.begin(), episodes.end(), [](const PageEpisode& a, const PageEpisode& b) {
        // A newer pubDate comes first, and dated items come before undated ones. Two undated items
        // compare equal, and the stable sort keeps them, like equal dates, in feed order.
        return a.published.has_value() && (!b.published || *a.published > *b.published);
      });
  return episodes;
}

std::string ListeningTime(int64_t seconds) {
  // Negative seconds clamp to "0 s".
  if (seconds < 60) return std::to_string(std::max<int64_t>(seconds, 0)) + " s";
  // Rounds to the nearest minute, half up: 89 s gives 1 min and 90 s gives 2 min. 3570 s rounds to
  // 60 minutes and so reads "1 h 00 min".
  int64_t minutes = (seconds + 30) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  char text[40];
  std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(minutes / 60),
                static_cast<long long>(minutes % 60));
  return text;
}

std::string IndexPage(const std::vector<IndexEntry>& feeds) {
  std::string page(kHead);
  // The note depends only on whether there are feeds. A feed with no episodes still gets a
  // section, with EpisodeList's own note.
  if (feeds.empty()) {
    page += "<p>There is no feed in this folder yet. Airtrove writes one when a job has run.</p>\n";
  } else {
    page +=
        "<p>Listen here, or give your podcast app the address of a programme's feed: it then "
        "fetches each new episode.</p>\n";
  }
  for (const IndexEntry& feed : feeds) {
    std::string address = HtmlEscape(feed.address);
    page += "<section>\n<h2>" + HtmlEscape(feed.title) + "</h2>\n";
    // The run box sits between the heading and the feed link, and appears only for feeds that have
    // a record.
    if (feed.lastRun) page += LastRunBox(*feed.lastRun);
    page += "<p class=\"feed\">Feed for podcast apps: <a href=\"" + address + "\">" + address +
            "</a></p>\n";
    page += EpisodeList(feed.episodes);
    page += "</section>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace airtrove
